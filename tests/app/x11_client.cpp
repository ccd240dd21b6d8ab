#include "x11_client.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace tellarine::testing {

bool request_close(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const ::Window window = std::strtoul(window_id.c_str(), nullptr, 10);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

FocusedWindow::FocusedWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  XMapRaised(display, window_);
  // Focus takes only on a viewable window: wait for the map to be done.
  XSelectInput(display, window_, StructureNotifyMask);
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != MapNotify);
  focus();
}

void FocusedWindow::focus() {
  auto* display = static_cast<Display*>(display_);
  XSetInputFocus(display, window_, RevertToParent, CurrentTime);
  XSync(display, False);
}

FocusedWindow::~FocusedWindow() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

}  // namespace tellarine::testing
