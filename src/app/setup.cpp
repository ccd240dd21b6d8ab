// The application's setup hook, step by step in the order the rest relies
// on: the tray exists before the shortcut is registered, and the controller
// is registered before the shortcut state, which the hotkey handler looks for
// first.
#include "app/setup.hpp"

#include "app/events.hpp"
#include "app/tray_image.hpp"
#include "controller/state.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tellarine::app {

Status setup(const platform::AppHandle& app) {
  auto& shell = app.shell();
  // Without it the window keeps its taskbar entry; nothing else depends on it.
  (void)shell.set_accessory_policy();

  auto settings = shell.create_menu_item(std::string(SETTINGS_ITEM), std::string(SETTINGS_LABEL));
  if (!settings.ok()) return settings.failure();
  auto quit = shell.create_menu_item(std::string(QUIT_ITEM), std::string(QUIT_LABEL));
  if (!quit.ok()) return quit.failure();
  auto menu = shell.create_menu({std::move(*settings), std::move(*quit)});
  if (!menu.ok()) return menu.failure();
  auto image = decode_png(TRAY_IMAGE);
  if (!image.ok()) return image.failure();

  platform::TraySettings tray;
  tray.id = std::string(controller::TRAY_ID);
  tray.image = std::move(*image);
  tray.template_image = true;
  tray.tooltip = std::string(TRAY_TOOLTIP);
  tray.menu = std::move(*menu);
  // The shell keeps the tray, and with it this handler, as long as the
  // application: a weak handle breaks that cycle.
  tray.on_menu_event = [weak = platform::WeakAppHandle(app)](std::string_view item_id) {
    if (auto app = weak.lock()) handle_menu_event(*app, item_id);
  };
  auto created = shell.create_tray(std::move(tray));
  if (!created.ok()) return created.failure();

  auto [shortcuts, startup_message] = shortcuts::Shortcuts::load(app);
  auto desktop_controller = controller::DesktopController::create(*shortcuts, std::move(startup_message));
  app.manage(std::move(desktop_controller));
  app.manage(std::move(shortcuts));
  return {};
}

}  // namespace tellarine::app
