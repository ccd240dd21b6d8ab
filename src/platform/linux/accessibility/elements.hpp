// What the parts of the AT-SPI accessibility layer share: owned references,
// request errors, asking again while an application is busy, and what is
// asked of any element (its states, its text, its application and process).
#pragma once

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/poll.hpp"
#include "platform/linux/accessibility/applications.hpp"
#include "platform/linux/accessibility/bus_pids.hpp"

namespace tellarine::platform::linux_desktop::at_spi {

// How long a field is asked again while its application is busy: with a
// change it was just given (redrawing, saving), or with the focus that just
// came back to it. It answers after the messaging time-out, and only its
// answer tells whether the text is in or the field takes text.
inline constexpr auto kSettleTime = std::chrono::milliseconds(1000);
inline constexpr auto kSettlePoll = std::chrono::milliseconds(20);

// An owned GObject reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  static Ref share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return Ref(object);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A request's error is only counted, never shown: clear it.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() { g_clear_error(&error); }
  GError** out() {
    g_clear_error(&error);
    return &error;
  }
  bool failed() const { return error != nullptr; }
};

// The end of asking again for `patience` from now, never past the deadline
// of the operation under way.
inline std::chrono::steady_clock::time_point patience_end(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                          std::chrono::steady_clock::duration patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  return deadline ? std::min(end, *deadline) : end;
}

// What `ask` reads, asked again while the application does not answer;
// nothing when no answer came by `until`.
template <typename Ask>
auto settled(std::chrono::steady_clock::time_point until, Ask ask) -> decltype(ask()) {
  decltype(ask()) answer;
  (void)holds_by(until, kSettlePoll, [&] {
    answer = ask();
    return answer.has_value();
  });
  return answer;
}

// The same accessible object of the same application: the application's bus
// name and the object's path.
bool same_object(AtspiAccessible* a, AtspiAccessible* b);

// The element's states; nothing when its application did not answer in
// time, which libatspi reports as a set holding "defunct", not as an error.
// An element that is really gone reads the same, and takes no text either.
Ref<AtspiStateSet> answered_states(AtspiAccessible* accessible);

// Whether the element has `state`; an element that did not answer has none.
bool has_state(AtspiAccessible* accessible, AtspiStateType state);

// The element's text, or a null reference when it has none; nothing when
// its application did not answer in time. libatspi reads an unanswered
// question for the interfaces as "no text" and keeps nothing of it (of a
// transient element it keeps nothing at all), so an editable element that
// shows no text counts as not having answered.
std::optional<Ref<AtspiText>> answered_text(AtspiAccessible* accessible);

// An element the user types into: editable, with text to read.
bool is_text_field(AtspiAccessible* accessible);

// The application and process behind elements, kept by one instance of the
// layer (see applications.hpp and bus_pids.hpp for how long). The
// accessibility layer's thread only.
class ElementOrigins {
 public:
  // The application the element belongs to: the top of its tree.
  Ref<AtspiAccessible> application_of(AtspiAccessible* accessible);
  // The process of an application's connection to the bus.
  std::optional<std::int32_t> connection_process(AtspiAccessible* application);
  // The process of the application the element belongs to.
  std::optional<std::int32_t> process_of(AtspiAccessible* accessible);

 private:
  BusProcesses processes_;
  RecentApplications applications_;
};

}  // namespace tellarine::platform::linux_desktop::at_spi
