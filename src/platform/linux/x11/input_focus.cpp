// The owner of the X input focus. A key grab does not move the input focus,
// so this answer stays the same while the shortcut is held.
#include "platform/linux/x11/input_focus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tellarine::platform::linux_desktop {
namespace {

Display* x(void* display) { return static_cast<Display*>(display); }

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

// The connection whose errors are ignored, the handler before, and how many
// guards are open on it.
Display* ignored_display = nullptr;
XErrorHandler previous_handler = nullptr;
int open_guards = 0;

int handle_error(Display* display, XErrorEvent* error) {
  if (display == ignored_display) return 0;
  return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

}  // namespace

IgnoreX11Errors::IgnoreX11Errors(void* display) : display_(display) {
  if (open_guards++ > 0) return;
  ignored_display = x(display);
  previous_handler = XSetErrorHandler(&handle_error);
}

IgnoreX11Errors::~IgnoreX11Errors() {
  XSync(x(display_), False);
  if (--open_guards > 0) return;
  XSetErrorHandler(previous_handler);
  ignored_display = nullptr;
}

X11Connection::X11Connection() : display_(XOpenDisplay(nullptr)) {}

X11Connection::~X11Connection() {
  if (display_ != nullptr) XCloseDisplay(x(display_));
}

std::optional<X11Connection::FocusedWindow> X11Connection::focused_window() {
  Display* display = x(display_);
  if (display == nullptr) return std::nullopt;
  IgnoreX11Errors ignore(display);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  std::optional<FocusedWindow> found;
  find_from_input_focus(display, [&](unsigned long window) {
    if (auto pid = window_pid(display, window, pid_atom)) found = FocusedWindow{window, *pid};
    return found.has_value();
  });
  return found;
}

std::optional<std::int32_t> X11Connection::focused_window_pid() {
  auto found = focused_window();
  if (!found) return std::nullopt;
  return found->pid;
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
