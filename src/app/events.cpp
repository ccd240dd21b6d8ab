// The window, menu and shortcut handlers, and their installation.
#include "app/events.hpp"

#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "controller/shortcut_events.hpp"
#include "runtime/clock.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tellarine::app {

void handle_window_event(platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)window.hide();
}

void handle_menu_event(const platform::AppHandle& app, std::string_view item_id) {
  if (item_id == QUIT_ITEM) {
    // Nothing is saved and nothing waits for a dictation in progress.
    app.shell().exit(0);
    return;
  }
  if (item_id == SETTINGS_ITEM) show_main_window(app);
}

void show_main_window(const platform::AppHandle& app) {
  auto window = app.shell().window("main");
  if (!window) return;
  // Focus only takes on a window that is shown and not minimized: hence this order.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void handle_shortcut_event(const platform::AppHandle& app, const platform::HotkeyEvent& event) {
  // When the key moved, from the keyboard's own timestamps where the service
  // has them, else now: before anything else, so that the tap threshold and
  // the one-minute limit count from the earliest moment known.
  const runtime::Instant at = event.at ? *event.at : app.services().clock->now();
  auto shortcuts = app.state<shortcuts::Shortcuts>();
  if (!shortcuts || !shortcuts->matches(event.id)) return;
  if (event.state == platform::HotkeyState::Released) {
    controller::shortcut_released(app, at);
  } else {
    controller::shortcut_pressed(app, at);
  }
}

void install_handlers(const platform::AppHandle& app) {
  // The shell and the services hold these handlers as long as the
  // application lives: weak handles keep that from becoming a cycle.
  const platform::WeakAppHandle weak(app);
  if (app.services().hotkeys) {
    app.services().hotkeys->set_handler([weak](const platform::HotkeyEvent& event) {
      if (auto app = weak.lock()) handle_shortcut_event(*app, event);
    });
  }
  app.shell().set_window_event_handler(handle_window_event);
  app.shell().set_command_handler([weak](platform::CommandCall& call) {
    auto app = weak.lock();
    return app && dispatch_command(*app, call);
  });
}

}  // namespace tellarine::app
