// The application (the top of its tree) of each element, kept for a moment
// instead of asked at every question: libatspi finds it by walking up the
// element's parents, a round trip each, and one reading of the focused field
// asks it for the same few elements half a dozen times. An element stays in
// its application's tree while it exists; an answer is still kept only until
// two seconds have passed without a question for it, so that an element
// re-embedded elsewhere (a page moved to another window) is found where it
// is, and what is kept stays a handful. While a reading goes on it is kept:
// asked again in the middle of one, it would cost a time-out for every step
// of the walk of an application that stopped answering.
// Everything else a reading compares (the processes, the element, its caret
// and selection) is asked afresh.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

namespace tellarine::platform::linux_desktop {

// The accessibility layer's thread only.
class RecentApplications {
 public:
  RecentApplications() = default;
  ~RecentApplications();
  RecentApplications(const RecentApplications&) = delete;
  RecentApplications& operator=(const RecentApplications&) = delete;

  // A new reference to `accessible`'s application, or nullptr when there is none.
  AtspiAccessible* of(AtspiAccessible* accessible);

 private:
  struct Known {
    AtspiAccessible* application;  // owned
    std::chrono::steady_clock::time_point asked_at;
  };
  void forget_all();

  const void* bus_ = nullptr;  // the bus the names belong to
  std::map<std::pair<std::string, std::string>, Known> known_;
};

}  // namespace tellarine::platform::linux_desktop
