// The desktop shell as the core sees it: events to the page, commands from
// it, the main thread, the tray and its menu, windows and their events, exit
// and the configuration directory. One implementation runs on GTK and
// WebKitGTK (platform/linux), one is scripted for tests (platform/sim).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/command.hpp"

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

// What happened to a window. The close request is the one kind the shell
// reports; a handler cancels it through the event.
class WindowEvent {
 public:
  enum class Kind { CloseRequested };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // The window stays: it is neither closed nor destroyed.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// Main thread; called for every window's events.
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

// One item of the tray menu: the id its events carry and its label.
struct MenuItem {
  std::string id;
  std::string text;
};

// The tray menu: its items in the order shown, with no separator.
struct TrayMenu {
  std::vector<MenuItem> items;
};

// An image as pixels: 8-bit RGBA, rows from top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Main thread; the id of the chosen menu item.
using MenuEventHandler = std::function<void(std::string_view item_id)>;

struct TraySettings {
  std::string id;
  RgbaImage image;
  // Drawn in the panel's own foreground colour where the panel can; only the
  // image's alpha then counts.
  bool template_image = false;
  std::string tooltip;
  TrayMenu menu;
  MenuEventHandler on_menu_event;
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

  // No taskbar or pager entry for the application's windows, now and later:
  // it lives in the tray. Main thread.
  virtual Status set_accessory_policy() = 0;

  // The tray menu, item by item, then the icon that shows it; the shell keeps
  // the icon until the process ends. Main thread.
  virtual Result<MenuItem> create_menu_item(std::string id, std::string text) = 0;
  virtual Result<TrayMenu> create_menu(std::vector<MenuItem> items) = 0;
  virtual Result<std::shared_ptr<TrayIcon>> create_tray(TraySettings settings) = 0;

  // The one receiver of the events of every window, and the one handler of
  // the page's commands (see platform/command.hpp); each replaces an earlier
  // one. Set before the event loop runs.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Main thread only; nullptr when there is none.
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Ends the event loop and the process with `status`.
  virtual void exit(int status) = 0;

  // The per-application configuration directory (it need not exist yet).
  virtual Result<std::filesystem::path> config_dir() = 0;
};

}  // namespace tellarine::platform
