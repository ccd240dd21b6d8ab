// The window, menu and shortcut handlers on the simulated desktop, installed
// as the start-up installs them.
#include <gtest/gtest.h>

#include "controller/shortcut_events.hpp"
#include "shortcuts/key_combination.hpp"
#include "sim_app.hpp"

namespace tellarine::app {
namespace {

using test::SimApp;

TEST(WindowEvents, ACloseRequestHidesTheWindowAndKeepsIt) {
  SimApp desktop;
  desktop.start();
  EXPECT_TRUE(desktop.shell->request_close("main")) << "the window was destroyed";
  EXPECT_FALSE(desktop.main_window->visible());
  EXPECT_EQ(desktop.main_window->calls(), std::vector<std::string>{"hide"});
  EXPECT_FALSE(desktop.shell->exit_status().has_value());
}

TEST(MenuEvents, SettingsShowsUnminimizesAndFocusesQuitEndsWithZeroOthersDoNothing) {
  struct Row {
    const char* item;
    std::vector<std::string> window_calls;
    std::optional<int> exit_status;
  };
  const Row rows[] = {
      {"settings", {"hide", "show", "unminimize", "set_focus"}, std::nullopt},
      {"quit", {"hide"}, 0},
      {"Quit", {"hide"}, std::nullopt},
      {"settings ", {"hide"}, std::nullopt},
      {"", {"hide"}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("item \"") + row.item + "\"");
    SimApp desktop;
    desktop.start();
    ASSERT_TRUE(desktop.shell->request_close("main"));
    ASSERT_TRUE(desktop.shell->choose_menu_item("tellarine", row.item));
    EXPECT_EQ(desktop.main_window->calls(), row.window_calls);
    EXPECT_EQ(desktop.shell->exit_status(), row.exit_status);
    EXPECT_EQ(desktop.main_window->visible(), row.window_calls.size() > 1);
  }
}

TEST(MenuEvents, QuitEndsTheProcessWhileADictationRecords) {
  SimApp desktop;
  desktop.start();
  desktop.app.state<controller::DesktopController>()->with_state([](controller::ControllerState& state) {
    state.control.phase = controller::Phase::Recording;
    (void)state.session.start();
  });
  ASSERT_TRUE(desktop.shell->choose_menu_item("tellarine", "quit"));
  EXPECT_EQ(desktop.shell->exit_status(), 0);
}

TEST(ShortcutEvents, EachPressAndReleaseOfTheShortcutReachesTheControllerOnce) {
  SimApp desktop;
  desktop.start();
  const auto id = shortcuts::DEFAULT_SHORTCUT.id;
  bool delivered = false;
  ASSERT_TRUE(desktop.shell->run_sync([&] { delivered = desktop.hotkeys->press(id); }));
  ASSERT_TRUE(delivered);
  // Not connected: the press publishes its error once.
  auto events = desktop.shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(events[0].payload)["message"], controller::NOT_CONNECTED_MESSAGE);
  auto held = [&] {
    return desktop.app.state<controller::DesktopController>()->with_state(
        [](controller::ControllerState& state) { return state.shortcut_held; });
  };
  EXPECT_TRUE(held());
  ASSERT_TRUE(desktop.shell->run_sync([&] { desktop.hotkeys->release(id); }));
  EXPECT_FALSE(held());
  EXPECT_EQ(desktop.shell->events().size(), 1u) << "a release publishes nothing";
  auto tray = std::dynamic_pointer_cast<platform::sim::SimTray>(desktop.shell->tray_by_id("tellarine"));
  EXPECT_EQ(tray->titles(), (std::vector<std::optional<std::string>>{"Check Tellarine"}));
}

TEST(ShortcutEvents, APressWhileTheWindowHasFocusChangesNothing) {
  SimApp desktop;
  desktop.start();
  desktop.main_window->set_focused(true);
  ASSERT_TRUE(desktop.shell->run_sync([&] { desktop.hotkeys->press(shortcuts::DEFAULT_SHORTCUT.id); }));
  EXPECT_TRUE(desktop.shell->events().empty());
  EXPECT_FALSE(desktop.app.state<controller::DesktopController>()->with_state(
      [](controller::ControllerState& state) { return state.shortcut_held; }));
}

TEST(ShortcutEvents, EventsOfAnotherCombinationOrBeforeSetupAreDropped) {
  SimApp desktop;
  // Before setup no Shortcuts state exists; the service still delivers a
  // combination registered behind the application's back.
  ASSERT_TRUE(desktop.hotkeys->register_hotkey({0, "KeyQ", 7}).ok());
  ASSERT_TRUE(desktop.shell->run_sync([&] { desktop.hotkeys->press(7); }));
  desktop.start();
  ASSERT_TRUE(desktop.shell->run_sync([&] {
    desktop.hotkeys->press(7);
    desktop.hotkeys->release(7);
  }));
  EXPECT_TRUE(desktop.shell->events().empty());
}

}  // namespace
}  // namespace tellarine::app
