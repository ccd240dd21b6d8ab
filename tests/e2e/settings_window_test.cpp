// The settings page in the real window of the running program, with the real
// command dispatcher behind it: what it shows of the program's status, the
// connection form against the loopback backend, and the shortcut changed by
// pressing a new one on the "Change" button. Typed and clicked as a user
// does; read through the accessibility bus.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.hpp"

namespace tellarine::testing {
namespace {

const PageElement* url_field(const Page& page) {
  for (const auto& element : page) {
    if (element.role == "entry") return &element;
  }
  return nullptr;
}

using SettingsWindow = DesktopTest;

TEST_F(SettingsWindow, ShowsTheStatusOfTheRunningProgram) {
  const auto page = app_->page();
  EXPECT_TRUE(shows(page, "Shift + Command + Space")) << describe(page);
  const auto* url = url_field(page);
  ASSERT_TRUE(url) << describe(page);
  EXPECT_TRUE(url->text.starts_with("https://")) << url->text;

  // A press from another application reaches the controller, and the page
  // shows what it made of it.
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(press_shortcut());
  EXPECT_TRUE(page_shows(NOT_CONNECTED)) << describe(app_->page());
  EXPECT_TRUE(tray_says("Check Tellarine")) << label();
  ASSERT_TRUE(release_shortcut());
}

TEST_F(SettingsWindow, ConnectingThroughTheFormShowsConnectedAndTheNormalisedUrl) {
  WsTestServer server;
  const auto port = std::to_string(server.port());
  ASSERT_TRUE(app_->submit_connection("HTTP://127.0.0.1:" + port + "/"));
  ASSERT_TRUE(server.next_peer(BOUND)) << "no probe connection";
  const auto page = app_->wait_for_page(
      [](const Page& page) { return shows(page, "Connected") && shows(page, "Connected to Tellarine."); }, BOUND);
  ASSERT_TRUE(page) << describe(app_->page());
  EXPECT_TRUE(shows(*page, "http://127.0.0.1:" + port)) << describe(*page);
  EXPECT_TRUE(find_element(*page, "push button", "Disconnect")) << describe(*page);
  EXPECT_FALSE(url_field(*page)) << "the form is still there";
}

TEST_F(SettingsWindow, AFailedConnectShowsTheNativeMessageAsAnAlertAndKeepsTheTypedUrl) {
  WsTestServer server;
  server.set_handshake({.status = 403});
  const auto typed = "http://127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(app_->submit_connection(typed));
  const std::string message = "The Tellarine backend refused this connection.";
  const auto page = app_->wait_for_page(
      [&](const Page& page) {
        // An element of role "alert" is what AT-SPI calls a notification.
        const auto* alert = find_element(page, "notification", message);
        const auto* connect = find_element(page, "push button", "Connect");
        return alert != nullptr && connect != nullptr && connect->has_state("sensitive");
      },
      BOUND);
  ASSERT_TRUE(page) << describe(app_->page());
  const auto* url = url_field(*page);
  ASSERT_TRUE(url) << describe(*page);
  EXPECT_EQ(url->text, typed);
  EXPECT_FALSE(shows(*page, "Connected")) << describe(*page);
  EXPECT_TRUE(tray_says("Check Tellarine")) << label();
}

// The saved shortcut file, wherever in the configuration folder it lives.
std::string saved_shortcut(const std::filesystem::path& config_home) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(config_home, error)) {
    if (entry.path().filename() != "shortcut.txt") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  return {};
}

TEST_F(SettingsWindow, ANewShortcutPressedOnTheFocusedChangeButtonIsRegistered) {
  ASSERT_EQ(run_tool("xdotool windowfocus --sync " + app_->window()), 0);
  ASSERT_TRUE(app_->press_button("Change", "toggle button")) << describe(app_->page());
  const auto capturing = app_->wait_for_page(
      [](const Page& page) {
        const auto* button = find_element(page, "toggle button", "Press shortcut\u2026");
        return button != nullptr && button->has_state("focused") && button->has_state("pressed");
      },
      BOUND);
  ASSERT_TRUE(capturing) << describe(app_->page());

  ASSERT_EQ(run_tool("xdotool key ctrl+alt+k"), 0);
  const auto changed = app_->wait_for_page(
      [](const Page& page) {
        return shows(page, "Control + Option + K") && find_element(page, "toggle button", "Change") != nullptr;
      },
      BOUND);
  ASSERT_TRUE(changed) << describe(app_->page());
  EXPECT_FALSE(shows(*changed, "Shift + Command + Space")) << describe(*changed);
  EXPECT_NE(saved_shortcut(app_->config_home()).find("KeyK"), std::string::npos) << saved_shortcut(app_->config_home());

  // The new combination is the one the program now listens for.
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_EQ(run_tool("xdotool key ctrl+alt+k"), 0);
  EXPECT_TRUE(page_shows(NOT_CONNECTED)) << describe(app_->page());
}

}  // namespace
}  // namespace tellarine::testing
