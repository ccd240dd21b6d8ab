// Which process owns the window that has the X input focus. The
// accessibility layer (accessibility/, to tell a field the user left from one
// still in use) and the typed keys (keys/keyboard_events.cpp, to type only
// into the intended process) ask it; the shell (shell/x11_input_focus.cpp)
// asks whether the focus lies in its own window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tellarine::platform::linux_desktop {

// Calls `visit` with the window that holds the X input focus, then with each
// of its ancestors below the root, innermost first, until `visit` answers
// true; returns whether it did. Toolkits may focus a child of their top-level
// window (a focus proxy), so a question about the top-level window must look
// up the chain. `display` is a `Display*`; the caller traps the X errors of
// windows that vanish meanwhile. Any thread that owns `display`.
bool find_from_input_focus(void* display, const std::function<bool(unsigned long window)>& visit);

// While it lives, X errors on `display` (a `Display*`) are ignored: windows
// can vanish between two requests (BadWindow), and Xlib's default handler
// ends the process. Errors on other connections go on to the handler that
// was there before. Main thread only; guards may nest on the same display.
class IgnoreX11Errors {
 public:
  explicit IgnoreX11Errors(void* display);
  ~IgnoreX11Errors();
  IgnoreX11Errors(const IgnoreX11Errors&) = delete;
  IgnoreX11Errors& operator=(const IgnoreX11Errors&) = delete;

 private:
  void* display_;
};

// A connection of its own to the display named by $DISPLAY, so that no
// toolkit's connection or error handler is involved. Main thread only.
class X11Connection {
 public:
  X11Connection();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The Xlib display (a `Display*`), null when none could be opened.
  void* display() const { return display_; }

  // The top-level window that holds the input focus, with its process id
  // (_NET_WM_PID); nothing when no window has it or its owner does not say.
  struct FocusedWindow {
    unsigned long window = 0;
    std::int32_t pid = 0;
  };
  std::optional<FocusedWindow> focused_window();
  std::optional<std::int32_t> focused_window_pid();

 private:
  void* display_ = nullptr;
};

}  // namespace tellarine::platform::linux_desktop
