#include "real_app.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/fields_app.hpp"
#include "support/fresh_dir.hpp"

namespace tellarine::testing {

using namespace std::chrono_literals;

_XDisplay* open_test_display() {
  static const XErrorHandler previous = XSetErrorHandler([](Display* display, XErrorEvent* error) {
    return error->error_code == BadWindow ? 0 : previous(display, error);
  });
  return XOpenDisplay(nullptr);
}

namespace {

std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name, Atom type_wanted) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type_wanted, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// A window the window manager manages whose WM_CLASS matches `pattern`, and
// its process; nothing when there is none yet.
std::optional<std::pair<unsigned long, pid_t>> managed_window(const std::string& pattern) {
  Display* display = open_test_display();
  if (display == nullptr) return std::nullopt;
  const std::regex wanted(pattern, std::regex::icase);
  std::optional<std::pair<unsigned long, pid_t>> found;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* windows = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(display, windows[i], &hint)) continue;
      const bool matches = (hint.res_name != nullptr && std::regex_search(hint.res_name, wanted)) ||
                           (hint.res_class != nullptr && std::regex_search(hint.res_class, wanted));
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (!matches) continue;
      if (auto pid = cardinal_property(display, windows[i], "_NET_WM_PID", XA_CARDINAL)) {
        found.emplace(windows[i], static_cast<pid_t>(*pid));
      }
    }
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return found;
}

}  // namespace

bool window_manager_running() {
  Display* display = open_test_display();
  if (display == nullptr) return false;
  const auto check = cardinal_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  XCloseDisplay(display);
  // A window manager that has ended leaves the root's property behind; its
  // check window, which names itself, goes with it.
  if (!check) return false;
  const auto id = std::to_string(*check);
  return run_command({"/usr/bin/xprop", "-id", id, "_NET_SUPPORTING_WM_CHECK"}).find("window id # ") != std::string::npos;
}

WindowManager::WindowManager(const std::string& keybinds) {
  if (window_manager_running()) {
    ok_ = true;
    return;
  }
  config_dir_ = fresh_dir("tellarine-openbox");
  // No bindings: the window manager must not take keys the tests press (its
  // default binds Super+D, Super+E and others).
  std::ofstream(config_dir_ / "rc.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard>)" << keybinds << R"(</keyboard>
  <mouse></mouse>
</openbox_config>
)";
  openbox_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--config-file", (config_dir_ / "rc.xml").string()});
  ok_ = poll_until([] { return window_manager_running(); }, 20s);
}

WindowManager::~WindowManager() {
  if (openbox_) openbox_->kill_group();
  std::error_code ignored;
  if (!config_dir_.empty()) std::filesystem::remove_all(config_dir_, ignored);
}

std::optional<AppField> read_app_field(pid_t pid) {
  const auto line = run_command({"/usr/bin/python3", APP_FIELD_READER, std::to_string(pid)});
  const auto record = nlohmann::json::parse(line, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto selection = record.value("selection", std::vector<int>{});
  if (selection.size() != 2) return std::nullopt;
  return AppField{record.value("role", ""),  record.value("text", ""),         record.value("caret", 0),
                  record.value("before_caret", ""), {selection[0], selection[1]}, record.value("toolkit", "")};
}

RealApp::RealApp(const AppLaunch& launch, std::chrono::seconds bound) : name_(launch.name) {
  home_ = fresh_dir("tellarine-app-home");
  auto environment = launch.environment;
  environment.emplace("HOME", home_.string());
  environment.emplace("XDG_CONFIG_HOME", (home_ / ".config").string());
  environment.emplace("XDG_DATA_HOME", (home_ / ".local/share").string());
  environment.emplace("XDG_STATE_HOME", (home_ / ".local/state").string());
  environment.emplace("XDG_CACHE_HOME", (home_ / ".cache").string());
  // Settings stay in memory: nothing of an earlier run, nothing written.
  environment.emplace("GSETTINGS_BACKEND", "memory");
  process_.emplace(launch.argv, std::vector<std::string>{"NO_AT_BRIDGE"}, environment);
  const auto until = std::chrono::steady_clock::now() + bound;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  };
  const bool shown = poll_until(
      [&] {
        auto found = managed_window(launch.window_class);
        if (!found) return false;
        window_ = std::to_string(found->first);
        pid_ = found->second;
        return true;
      },
      left());
  if (!shown) {
    failure_ = name_ + " showed no window; stderr: " + process_->err();
    return;
  }
  // A window manager may keep a new window from taking the focus from the
  // one the user works in; the user then clicks it.
  if (!activate()) {
    failure_ = name_ + "'s window could not be activated";
    return;
  }
  if (launch.shows_field && !wait_for_field([](const AppField&) { return true; }, left())) {
    failure_ = name_ + " published no focused text field on the accessibility bus";
  }
}

RealApp::~RealApp() {
  if (process_) process_->kill_group();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

bool RealApp::activate() { return run_tool("xdotool windowactivate --sync " + window_) == 0; }

bool RealApp::keys(const std::string& keys) {
  return run_tool("xdotool key --clearmodifiers " + keys) == 0;
}

bool RealApp::type(const std::string& text) {
  return run_tool("xdotool type --clearmodifiers --delay 10 '" + text + "'") == 0;
}

std::optional<AppField> RealApp::wait_for_field(const std::function<bool(const AppField&)>& done,
                                                std::chrono::milliseconds limit) const {
  std::optional<AppField> last;
  if (poll_until([&] { return (last = field()) && done(*last); }, limit)) return last;
  return std::nullopt;
}

}  // namespace tellarine::testing
