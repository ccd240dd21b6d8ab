// The real executable under a virtual display with a stand-in for the
// panel's StatusNotifierWatcher on the session bus, so that its tray icon
// registers for real: the icon, its menu, the window behind the menu and its
// close request, and the push-to-talk shortcut pressed on the keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "child_process.hpp"
#include "status_notifier_item.hpp"
#include "support/desktop_services.hpp"
#include "support/fresh_dir.hpp"
#include "x11_client.hpp"

namespace tellarine::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    TELLARINE_REQUIRE_SERVICE(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr, "D-Bus session bus");
    watcher_.emplace(std::vector<std::string>{"/usr/bin/python3", STATUS_NOTIFIER_WATCHER});
    ASSERT_TRUE(poll_until([&] { return watcher_->out().find("ready") != std::string::npos; }, 15s))
        << "the watcher did not start: " << watcher_->err();
  }
  void TearDown() override {
    if (app_) app_->kill_group();
    if (watcher_) watcher_->kill_group();
    std::error_code ignored;
    if (!config_home_.empty()) std::filesystem::remove_all(config_home_, ignored);
  }

  // Starts `executable`; waits for its window and its tray item.
  void start(const std::string& executable = TELLARINE_EXECUTABLE) {
    // Nothing of the user's own: no saved shortcut, so the default is in force.
    config_home_ = fresh_dir("tellarine-tray");
    app_.emplace(std::vector<std::string>{executable}, std::vector<std::string>{},
                 std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config_home_.string()}});
    window_ = find_window(app_->pid(), "Tellarine");
    ASSERT_FALSE(window_.empty()) << "no window; stderr: " << app_->err();
    std::string name, path;
    ASSERT_TRUE(poll_until(
        [&] {
          const auto out = watcher_->out();
          std::smatch match;
          if (!std::regex_search(out, match, std::regex("item (\\S+) (\\S+)\n"))) return false;
          name = match[1];
          path = match[2];
          return true;
        },
        15s))
        << "no tray item registered; stderr: " << app_->err();
    item_.emplace(name, path);
  }

  std::optional<ChildProcess> watcher_;
  std::optional<ChildProcess> app_;
  std::optional<StatusNotifierItem> item_;
  std::filesystem::path config_home_;
  std::string window_;
};

TEST_F(TrayTest, TheItemShowsTheMicrophoneTheTooltipAndTheTwoMenuItems) {
  start();
  EXPECT_EQ(item_->property("Id"), "tellarine");
  EXPECT_EQ(item_->property("Title"), "Tellarine");
  EXPECT_EQ(item_->property("XAyatanaLabel"), "") << "a title at start";
  EXPECT_EQ(item_->property("Status"), "Active");
  const auto icon = item_->property("IconName");
  const auto theme_path = item_->property("IconThemePath");
  ASSERT_TRUE(icon && theme_path);
  EXPECT_EQ(*icon, "tellarine-symbolic");
  for (const char* suffix : {".png", ".symbolic.png"}) {
    SCOPED_TRACE(suffix);
    std::ifstream file(std::filesystem::path(*theme_path) / (*icon + suffix), std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x24\0\0\0\x24", 8)) << "not 36 x 36";
  }

  const auto menu = item_->menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].second, "Settings\u2026");
  EXPECT_EQ(menu[1].second, "Quit Tellarine");
}

TEST_F(TrayTest, ACloseRequestHidesTheWindowAndSettingsShowsItAgainWithoutATaskbarEntry) {
  start();
  ASSERT_TRUE(request_close(window_));
  EXPECT_TRUE(poll_until([&] { return !window_visible(window_); }, 10s)) << "the window is still shown";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(app_->wait(0ms).has_value()) << "the application ended: " << app_->err();

  const auto menu = item_->menu();
  ASSERT_EQ(menu.size(), 2u);
  ASSERT_TRUE(item_->click(menu[0].first));
  EXPECT_TRUE(poll_until([&] { return window_visible(window_); }, 10s)) << "Settings… did not show the window";
  EXPECT_EQ(find_window(app_->pid(), "Tellarine"), window_) << "not the same window";
  // Without a window manager the hints reach the window's own state when it
  // is mapped again, as here.
  const auto state = run_command({"/usr/bin/xprop", "-id", window_, "_NET_WM_STATE"});
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
}

TEST_F(TrayTest, QuitEndsTheProcessWithStatusZero) {
  start();
  const auto menu = item_->menu();
  ASSERT_EQ(menu.size(), 2u);
  ASSERT_EQ(menu[1].second, "Quit Tellarine");
  // The program may end before it answers the click: the exit is the answer.
  (void)item_->click(menu[1].first);
  EXPECT_EQ(app_->wait(10s), std::optional<int>(0)) << app_->err();
}

// The default shortcut, Shift+Super+Space, pressed and released on the keyboard.
void press_shortcut() {
  run_command({"/usr/bin/xdotool", "key", "--delay", "50", "shift+super+space"});
}

TEST_F(TrayTest, TheShortcutReachesTheControllerOnlyWhileAnotherWindowHasFocus) {
  start(SHELL_PROBE_EXECUTABLE);
  ASSERT_TRUE(poll_until([&] { return app_->out().find("listening\n") != std::string::npos; }, 30s))
      << app_->out() << app_->err();

  auto handled = [&] { return lines_starting(app_->out(), "hotkey released").size(); };
  // While the window `main` has the focus the press is ignored...
  run_command({"/usr/bin/xdotool", "windowfocus", "--sync", window_});
  press_shortcut();
  // (the focus is asked when the press is handled: it must not move before)
  ASSERT_TRUE(poll_until([&] { return handled() == 1; }, 10s)) << app_->out();
  // ...and while another window has it, the press reaches the controller.
  FocusedWindow other;
  ASSERT_TRUE(other.ok());
  press_shortcut();
  ASSERT_TRUE(poll_until([&] { return handled() == 2; }, 10s)) << app_->out();

  const std::string error = "Connect to Tellarine in Settings before dictating.";
  std::vector<std::string> heard;
  EXPECT_TRUE(poll_until(
      [&] {
        heard = lines_starting(app_->out(), "desktop-status: ");
        return !heard.empty();
      },
      10s));
  EXPECT_TRUE(poll_until([&] { return item_->property("XAyatanaLabel") == "Check Tellarine"; }, 10s))
      << item_->property("XAyatanaLabel").value_or("(none)");
  // Events reach the page in the order they were published, so an event of
  // the first press would have come before the second's: one event means the
  // first press changed nothing.
  heard = lines_starting(app_->out(), "desktop-status: ");
  ASSERT_EQ(heard.size(), 1u) << app_->out();
  EXPECT_NE(heard[0].find("\"phase\":\"error\""), std::string::npos) << heard[0];
  EXPECT_NE(heard[0].find("\"message\":\"" + error + "\""), std::string::npos) << heard[0];
}

}  // namespace
}  // namespace tellarine::testing
