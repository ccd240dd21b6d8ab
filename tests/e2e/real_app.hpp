// Real applications from Debian on the test display, each in a process of its
// own: a window manager when none runs, an application started and waited for
// until its text field is on the accessibility bus, its window activated as a
// user activates it, and its focused field read back from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/child_process.hpp"

struct _XDisplay;

namespace tellarine::testing {

// A connection to the test display on which an error about a window that has
// gone (BadWindow) is ignored: applications make and destroy windows while
// the tests look at them, and Xlib's default handler would end the test.
// Other errors still end it. Closed with XCloseDisplay.
_XDisplay* open_test_display();

// Whether a window manager runs on the display (_NET_SUPPORTING_WM_CHECK).
bool window_manager_running();

// Starts openbox, with no key or mouse bindings but the `keybinds` given (its
// rc.xml elements), unless a window manager already runs; stops the one it
// started when destroyed.
class WindowManager {
 public:
  explicit WindowManager(const std::string& keybinds = "");
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ok() const { return ok_; }

 private:
  std::filesystem::path config_dir_;
  std::optional<ChildProcess> openbox_;
  bool ok_ = false;
};

// The focused editable text of an application, read through the
// accessibility bus.
struct AppField {
  std::string role;
  std::string text;
  int caret = 0;  // in the application's offsets
  std::string before_caret;  // the text before the caret
  std::pair<int, int> selection;  // start and end, as `caret`; the caret twice when nothing is selected
  std::string toolkit;
};

// Reads the focused editable text of the application of process `pid`;
// nothing when there is none (yet).
std::optional<AppField> read_app_field(pid_t pid);

struct AppLaunch {
  std::string name;               // for messages
  std::vector<std::string> argv;  // argv[0] is a full path
  std::string window_class;       // a pattern for the WM_CLASS of its window
  std::map<std::string, std::string> environment = {};
  // Whether it comes up with a focused text field (a page to read has none).
  bool shows_field = true;
};

// One application, started with a home of its own (no settings or sessions
// of earlier runs) and ended with its process group.
class RealApp {
 public:
  // Starts it and waits (at most `bound`) until its window shows, activates
  // the window and waits until its focused text field is on the
  // accessibility bus, when it shows one.
  explicit RealApp(const AppLaunch& launch, std::chrono::seconds bound = std::chrono::seconds(90));
  ~RealApp();
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;

  // Empty when it came up; otherwise what did not.
  const std::string& failure() const { return failure_; }
  // The process that owns its window (a launcher script may have started it).
  pid_t pid() const { return pid_; }
  const std::string& window() const { return window_; }

  // Activates its window through the window manager, as a click on it does.
  bool activate();
  // Keys for xdotool's `key` (for example "ctrl+a" or "End Left Left").
  bool keys(const std::string& keys);
  // Types ASCII text as key presses.
  bool type(const std::string& text);
  std::optional<AppField> field() const { return read_app_field(pid_); }
  // Reads its field until `done` holds, at most `limit`; the last reading.
  std::optional<AppField> wait_for_field(const std::function<bool(const AppField&)>& done,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::string name_;
  std::filesystem::path home_;
  std::optional<ChildProcess> process_;
  pid_t pid_ = -1;
  std::string window_;
  std::string failure_;
};

}  // namespace tellarine::testing
