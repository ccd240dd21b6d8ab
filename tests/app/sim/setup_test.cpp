// The setup hook on the simulated desktop: the tray it creates, the order of
// its registrations, its failure paths and the quiet start with the default
// shortcut.
#include <gtest/gtest.h>

#include <typeindex>

#include "app/setup.hpp"
#include "app/setup_hook.hpp"
#include "app/tray_image.hpp"
#include "controller/state.hpp"
#include "shortcuts/key_combination.hpp"
#include "shortcuts/shortcuts.hpp"
#include "sim_app.hpp"

namespace tellarine::app {
namespace {

using platform::sim::TrayStep;
using test::SimApp;

TEST(Setup, CreatesTheTrayWithItsMenuThenRegistersTheControllerThenTheShortcutOnce) {
  SimApp desktop;
  desktop.start();

  EXPECT_TRUE(desktop.shell->accessory_policy_set());
  auto tray = std::dynamic_pointer_cast<platform::sim::SimTray>(desktop.shell->tray_by_id("tellarine"));
  ASSERT_NE(tray, nullptr);
  const auto& settings = tray->settings();
  EXPECT_EQ(settings.tooltip, "Tellarine");
  EXPECT_TRUE(settings.template_image);
  ASSERT_EQ(settings.menu.items.size(), 2u);
  EXPECT_EQ(settings.menu.items[0].id, "settings");
  EXPECT_EQ(settings.menu.items[0].text, "Settings\u2026");
  EXPECT_EQ(settings.menu.items[0].text.size(), 11u);
  EXPECT_EQ(settings.menu.items[1].id, "quit");
  EXPECT_EQ(settings.menu.items[1].text, "Quit Tellarine");
  EXPECT_EQ(settings.image.width, 36u);
  EXPECT_EQ(settings.image.height, 36u);
  EXPECT_TRUE(settings.on_menu_event);
  EXPECT_TRUE(tray->titles().empty()) << "no title at start";

  EXPECT_EQ(desktop.app.registration_attempts(),
            (std::vector<std::type_index>{typeid(controller::DesktopController), typeid(shortcuts::Shortcuts)}));
  EXPECT_NE(desktop.app.state<controller::DesktopController>(), nullptr);
  EXPECT_NE(desktop.app.state<shortcuts::Shortcuts>(), nullptr);
}

TEST(Setup, WithNoSavedShortcutAndTheDefaultFreeItStartsQuietly) {
  SimApp desktop;
  desktop.start();
  EXPECT_EQ(desktop.hotkeys->registered(), std::vector<std::uint32_t>{shortcuts::DEFAULT_SHORTCUT.id});
  const auto status = nlohmann::json::parse(desktop.status_json());
  EXPECT_TRUE(status["message"].is_null()) << status;
  EXPECT_EQ(status["shortcutAvailable"], true);
  EXPECT_EQ(status["phase"], "idle");
  EXPECT_TRUE(desktop.shell->events().empty()) << "published before anything changed";
  EXPECT_FALSE(std::filesystem::exists(desktop.shortcut_file()));
}

TEST(Setup, AFailingTrayStepEndsTheStartBeforeTheShortcutIsRegistered) {
  struct Row {
    const char* name;
    TrayStep step;
  };
  for (const Row& row : {Row{"menu item", TrayStep::MenuItem}, Row{"menu", TrayStep::Menu}, Row{"tray", TrayStep::Tray}}) {
    SCOPED_TRACE(row.name);
    SimApp desktop;
    desktop.shell->fail_tray_step(row.step, std::string("no ") + row.name + " today");
    const auto result = desktop.setup();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), std::string("no ") + row.name + " today");
    EXPECT_TRUE(desktop.hotkeys->calls().empty()) << "the shortcut was registered";
    EXPECT_TRUE(desktop.app.registration_attempts().empty());
    EXPECT_EQ(desktop.shell->tray_by_id("tellarine"), nullptr);
  }
}

TEST(SetupDeathTest, AFailedSetupEndsTheProcessWith101AndItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SimApp desktop;
        desktop.shell->fail_tray_step(TrayStep::Tray, "the panel is gone");
        desktop.shell->run_sync([&] { run_setup_hook(desktop.app, setup); });
      },
      ::testing::ExitedWithCode(101),
      "^Failed to setup app: error encountered during setup hook: the panel is gone\n$");
}

}  // namespace
}  // namespace tellarine::app
