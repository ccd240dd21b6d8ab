// The real executable on the test desktop, driven from outside as a user
// drives it: the keyboard and the pointer through xdotool, sound into the
// virtual microphone, the page read and pressed through the accessibility
// bus, the tray through a stand-in panel on the session bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/child_process.hpp"
#include "app/status_notifier_item.hpp"

namespace tellarine::testing {

// One element of the settings page as the accessibility bus shows it.
struct PageElement {
  std::string role;
  std::string name;
  std::string text;
  std::vector<std::string> states;
  int x = 0, y = 0, width = 0, height = 0;

  bool has_state(const std::string& state) const;
};

using Page = std::vector<PageElement>;

// The first element whose role is `role` and whose name or text is `label`.
const PageElement* find_element(const Page& page, const std::string& role, const std::string& label);
// Whether any element's name or text is `label`.
bool shows(const Page& page, const std::string& label);
// Every name and text of the page, one a line, for failure messages.
std::string describe(const Page& page);

// Reading and driving a running Tellarine of process `pid` from outside,
// for a program that did not start it (the memory benchmark's driver).
// One reading of its page; empty when it cannot be read.
Page read_page(pid_t pid);
// Reads the page until `done` holds, at most `limit`; the last reading.
std::optional<Page> wait_for_page(pid_t pid, const std::function<bool(const Page&)>& done,
                                  std::chrono::milliseconds limit);
// Gives `window` the keyboard focus, replaces the backend URL in the form of
// the page with `url` by typing it, and presses Connect.
bool submit_connection(pid_t pid, const std::string& window, const std::string& url);

// Tellarine started with a configuration folder of its own (no saved
// shortcut), its window and its tray item found, and its page loaded.
class RunningTellarine {
 public:
  // `watcher` is the running stand-in StatusNotifierWatcher, whose output
  // names the item once the tray has registered.
  explicit RunningTellarine(const ChildProcess& watcher);
  ~RunningTellarine();
  RunningTellarine(const RunningTellarine&) = delete;
  RunningTellarine& operator=(const RunningTellarine&) = delete;

  // Empty when everything came up; otherwise what did not.
  const std::string& failure() const { return failure_; }
  ChildProcess& process() { return *process_; }
  const std::string& window() const { return window_; }
  const std::filesystem::path& config_home() const { return config_home_; }
  StatusNotifierItem& tray() { return *tray_; }
  // The tray's title (the label the panel shows beside the icon).
  std::string tray_label();

  // One reading of the page; empty when it cannot be read.
  Page page() const;
  // Reads the page until `done` holds, at most `limit`; the last reading.
  std::optional<Page> wait_for_page(const std::function<bool(const Page&)>& done,
                                    std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Clicks the middle of the element with the pointer.
  static bool click(const PageElement& element);
  // Gives the window the keyboard focus, replaces the backend URL in the form
  // with `url` by typing it, and presses Connect.
  bool submit_connection(const std::string& url);
  // Clicks the page's element of `role` named `name` (a button) once the
  // page shows it enabled.
  bool press_button(const std::string& name, const std::string& role = "push button");

 private:
  std::filesystem::path config_home_;
  std::optional<ChildProcess> process_;
  std::string window_;
  std::optional<StatusNotifierItem> tray_;
  std::string failure_;
};

// Sound into the virtual microphone: `seconds` of a sine of `hertz` in the
// pipe source's format; returns once the pipe took all of it.
bool play_tone(double hertz, double seconds);

// The frequency with the most energy in 16 kHz mono 16-bit PCM, searched in
// 10 Hz steps from 100 Hz to 4 kHz.
double dominant_frequency(const std::string& pcm);

}  // namespace tellarine::testing
