// The desktop shell as the core sees it: events to the page, the main thread,
// the tray, windows, exit and the configuration directory. One implementation
// runs on GTK and WebKitGTK (platform/linux), one is scripted for tests (platform/sim).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tellarine::platform {

// A top-level window, found by its label. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  // Whether the window has keyboard focus; a failure to ask gives std::nullopt.
  virtual std::optional<bool> is_focused() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
};

// The status icon, found by its id. Main thread only.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Sets the short text beside the icon; std::nullopt clears it.
  virtual Status set_title(std::optional<std::string> title) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event with a JSON payload to every web view and native listener.
  // Any thread.
  virtual Status emit(std::string_view event, std::string json_payload) = 0;

  // Runs `task` on the main thread: at once, inside this call, when called on
  // the main thread; otherwise queued to the event loop. Returns false, and
  // drops `task` unrun, once the event loop has ended. Any thread.
  virtual bool run_on_main_thread(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // Main thread only; nullptr when there is none.
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Ends the event loop and the process with `status`.
  virtual void exit(int status) = 0;

  // The per-application configuration directory (it need not exist yet).
  virtual Result<std::filesystem::path> config_dir() = 0;
};

}  // namespace tellarine::platform
