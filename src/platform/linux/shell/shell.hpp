// The real desktop shell on GTK 3 and WebKitGTK 4.1: the event loop on the
// main thread, the window and its web view, the page served under the
// application scheme, events to the page, the tray icon and exit. Declared
// without GTK types so that the start-up code does not see the toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/context.hpp"
#include "platform/shell.hpp"

namespace tellarine::platform::gtk {

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  // Opens the display and registers the application scheme. The calling
  // thread becomes the main thread. Fails when there is no display to open.
  static Result<std::shared_ptr<GtkShell>> create(std::shared_ptr<const config::BuiltInContext> context);
  ~GtkShell() override;

  // Runs the event loop on the main thread, `on_ready` first, until exit()
  // is asked for; returns the status asked for. Main thread.
  int run_event_loop(std::function<void()> on_ready);

  // Creates the window and its web view from `settings`, loading the start
  // page from the application scheme. Main thread.
  Status create_window(const config::WindowSettings& settings);

  // Native listeners of emitted events, called on the main thread. Any thread.
  using Listener = std::function<void(std::string_view event, const std::string& payload)>;
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);

  // Runs `body` as the body of an async function in the page of the window
  // `label`, and hands `done` the JSON of its result or the failure. Main thread.
  void evaluate_script(std::string_view label, std::string body,
                       std::function<void(Result<std::string>)> done);

  // Fails for a payload that is not valid JSON: it is handed to the page as
  // script. Delivered through the main thread's queue from every thread, so
  // that pages and listeners receive events in the order they were emitted.
  Status emit(std::string_view event, std::string json_payload) override;
  // The window's taskbar and pager entries go.
  Status set_accessory_policy() override;
  Result<MenuItem> create_menu_item(std::string id, std::string text) override;
  Result<TrayMenu> create_menu(std::vector<MenuItem> items) override;
  // An Ayatana AppIndicator: the title is its label, the tooltip its title;
  // the image is written as a PNG file where the indicator can load it.
  Result<std::shared_ptr<TrayIcon>> create_tray(TraySettings settings) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_command_handler(CommandHandler handler) override;
  bool run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  // The first request ends the loop with its status; later ones change nothing.
  void exit(int status) override;
  Result<std::filesystem::path> config_dir() override;

  struct Impl;

 private:
  explicit GtkShell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tellarine::platform::gtk
