// A virtual X display for one test process. Grabs, key presses, Num Lock and
// the auto-repeat setting are display-wide, and CTest runs tests in parallel,
// so every test that presses keys gets a display of its own.
#pragma once

#include <string>
#include <sys/types.h>

namespace tellarine::testing {

class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  // Stops the server, waiting at most a few seconds before killing it.
  ~PrivateDisplay();

  // Starts Xvfb on a free display number (within 10 s) and points $DISPLAY at
  // it, for this process and the commands it runs. Returns an error text, or
  // an empty one when the display is ready.
  std::string start();

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace tellarine::testing
