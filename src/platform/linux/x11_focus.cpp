// The owner of the X input focus. A key grab does not move the input focus,
// so this answer stays the same while the shortcut is held.
#include "platform/linux/x11_focus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tellarine::platform::linux_desktop {
namespace {

Display* x(void* display) { return static_cast<Display*>(display); }

// Windows can vanish between two requests (BadWindow). Xlib reports such
// errors to one process-wide handler whose default ends the process, so while
// the focus is looked up, errors on our connection are ignored and all others
// go on to the handler that was there before. Main thread only.
class IgnoreErrors {
 public:
  explicit IgnoreErrors(Display* display) {
    ours_ = display;
    previous_ = XSetErrorHandler(&IgnoreErrors::handle);
  }
  ~IgnoreErrors() {
    XSync(ours_, False);
    XSetErrorHandler(previous_);
    ours_ = nullptr;
  }
  IgnoreErrors(const IgnoreErrors&) = delete;
  IgnoreErrors& operator=(const IgnoreErrors&) = delete;

 private:
  static int handle(Display* display, XErrorEvent* error) {
    if (display == ours_) return 0;
    return previous_ != nullptr ? previous_(display, error) : 0;
  }
  static inline Display* ours_ = nullptr;
  static inline XErrorHandler previous_ = nullptr;
};

std::optional<std::int32_t> window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::int32_t> pid;
  if (data != nullptr && type == XA_CARDINAL && format == 32 && count == 1) {
    const auto value = *reinterpret_cast<unsigned long*>(data);
    if (value > 0 && value <= 0x7fffffff) pid = static_cast<std::int32_t>(value);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace

X11Connection::X11Connection() : display_(XOpenDisplay(nullptr)) {}

X11Connection::~X11Connection() {
  if (display_ != nullptr) XCloseDisplay(x(display_));
}

std::optional<std::int32_t> X11Connection::focused_window_pid() {
  Display* display = x(display_);
  if (display == nullptr) return std::nullopt;
  IgnoreErrors ignore(display);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  std::optional<std::int32_t> pid;
  find_from_input_focus(display, [&](unsigned long window) {
    pid = window_pid(display, window, pid_atom);
    return pid.has_value();
  });
  return pid;
}

bool find_from_input_focus(void* display_handle, const std::function<bool(unsigned long window)>& visit) {
  Display* display = x(display_handle);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return false;
  const Window root = DefaultRootWindow(display);
  // Bounded: a window tree is shallow, and a broken answer must not loop.
  constexpr int MAX_DEPTH = 64;
  Window window = focus;
  for (int depth = 0; depth < MAX_DEPTH && window != None && window != root; ++depth) {
    if (visit(window)) return true;
    Window found_root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &found_root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return false;
}

}  // namespace tellarine::platform::linux_desktop
