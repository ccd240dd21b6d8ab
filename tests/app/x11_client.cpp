#include "x11_client.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "child_process.hpp"

namespace tellarine::testing {

std::string find_window(pid_t pid, const std::string& title) {
  std::string id;
  poll_until(
      [&] {
        std::istringstream ids(run_command({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid),
                                            "--name", "^" + title + "$"}));
        return static_cast<bool>(ids >> id);
      },
      // Under the sanitizers on a loaded machine the web view's start takes
      // most of a minute before the window maps.
      std::chrono::seconds(90));
  return id;
}

bool window_visible(const std::string& window_id) {
  return run_command({"/usr/bin/xwininfo", "-id", window_id}).find("Map State: IsViewable") != std::string::npos;
}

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
  XSelectInput(display, window_, StructureNotifyMask);
  XMapRaised(display, window_);
  XSync(display, False);
  // Focus takes only on a viewable window: wait (at most 5 s) for the map.
  bool mapped = false;
  for (int i = 0; i < 500 && !mapped; ++i) {
    while (!mapped && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      mapped = event.type == MapNotify;
    }
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!mapped) {
    XDestroyWindow(display, window_);
    window_ = 0;
    return;
  }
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
