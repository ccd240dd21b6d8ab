// A small X client for tests on the virtual display: the window manager's
// close request, and a window of another application that takes the focus.
#pragma once

#include <sys/types.h>

#include <string>

namespace tellarine::testing {

// The visible top-level window with this title that `pid` owns (its id as
// xdotool prints it), waiting up to 30 s; empty when there is none.
std::string find_window(pid_t pid, const std::string& title);

// Whether the window `window_id` is mapped (shown).
bool window_visible(const std::string& window_id);

// Sends the window `window_id` (decimal, as xdotool prints it) the close
// request a window manager sends: WM_DELETE_WINDOW. False when the display
// cannot be opened.
bool request_close(const std::string& window_id);

// A plain top-level window of this process, mapped, with the X input focus.
// Gone with the object.
class FocusedWindow {
 public:
  FocusedWindow();
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  bool ok() const { return window_ != 0; }
  // Gives it the input focus again.
  void focus();

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace tellarine::testing
