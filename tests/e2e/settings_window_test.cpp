// The settings page in the real window of the running program, with the real
// command dispatcher behind it: what it shows of the program's status, the
// connection form against the loopback backend, and the shortcut changed by
// pressing a new one on the "Change" button. Typed and clicked as a user
// does; read through the accessibility bus.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace tellarine::testing {
namespace {

const PageElement* url_field(const Page& page) {
  for (const auto& element : page) {
    if (element.role == "entry") return &element;
  }
  return nullptr;
}

// The status line as a screen reader reads it: the text of the element of
// role "status", which AT-SPI calls a status bar.
std::string status_line(const Page& page) {
  for (const auto& element : page) {
    if (element.role == "status bar") return element.text;
  }
  return "(no status line)";
}

// How many permission rows read "Allowed".
std::ptrdiff_t allowed_answers(const Page& page) {
  return std::count_if(page.begin(), page.end(), [](const PageElement& e) { return e.text == "Allowed"; });
}

bool capturing(const Page& page) {
  const auto* button = find_element(page, "toggle button", "Press shortcut\u2026");
  return button != nullptr && button->has_state("focused") && button->has_state("pressed");
}

class SettingsWindow : public DesktopTest {
 protected:
  bool status_line_says(const std::string& text) {
    return app_->wait_for_page([&](const Page& page) { return status_line(page) == text; }, BOUND).has_value();
  }

  // Clicks "Change" and waits for the capture to be on. The button takes a
  // click only while no action runs, so every call that an earlier key sent
  // has been answered and read back by then.
  bool start_capture() {
    return app_->press_button("Change", "toggle button") && app_->wait_for_page(capturing, BOUND).has_value();
  }

  // Waits for the capture to be off, the button named "Change" again and in
  // the focus state `focused`.
  std::optional<Page> capture_ended(bool focused) {
    return app_->wait_for_page(
        [&](const Page& page) {
          const auto* button = find_element(page, "toggle button", "Change");
          return button != nullptr && !button->has_state("pressed") && button->has_state("focused") == focused;
        },
        BOUND);
  }
};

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
  ASSERT_TRUE(start_capture()) << describe(app_->page());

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

// Super is the Command key: WebKitGTK reports it as OSLeft and never as a
// held meta key, so the page notes it from its own key presses.
TEST_F(SettingsWindow, SuperCountsAsCommandWhileHeldAndAloneSendsNothing) {
  ASSERT_EQ(run_tool("xdotool windowfocus --sync " + app_->window()), 0);
  struct Row {
    const char* name;
    std::vector<std::string> keys;  // xdotool commands, in turn
    const char* label;
    const char* saved;
  };
  const Row rows[] = {
      // Super pressed and let go on its own neither sends nor counts later.
      {"Super alone, then a letter", {"key super", "key l"}, "L", "KeyL"},
      {"Super, Shift and D", {"key super+shift+d"}, "Shift + Command + D", "shift+super+KeyD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(start_capture()) << describe(app_->page());
    for (const auto& keys : row.keys) ASSERT_EQ(run_tool("xdotool " + keys), 0);
    const auto changed = app_->wait_for_page(
        [&](const Page& page) { return shows(page, row.label) && shows(page, "Shortcut saved."); }, BOUND);
    ASSERT_TRUE(changed) << describe(app_->page());
    EXPECT_FALSE(find_element(*changed, "notification", "Choose a supported keyboard shortcut.")) << describe(*changed);
    EXPECT_NE(saved_shortcut(app_->config_home()).find(row.saved), std::string::npos) << saved_shortcut(app_->config_home());
  }

  // Super+Shift+D is what the program now listens for.
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_EQ(run_tool("xdotool key super+shift+d"), 0);
  EXPECT_TRUE(page_shows(NOT_CONNECTED)) << describe(app_->page());
}

// Each step begins with a fresh capture, which shows the default shortcut
// still in place: nothing that the step before sent was taken.
TEST_F(SettingsWindow, TabShiftTabEscapeAndARepeatedKeySendNothing) {
  const std::string unchanged = "Shift + Command + Space";
  ASSERT_EQ(run_tool("xdotool windowfocus --sync " + app_->window()), 0);

  ASSERT_TRUE(start_capture()) << describe(app_->page());
  ASSERT_EQ(run_tool("xdotool key Tab"), 0);
  const auto after_tab = capture_ended(false);
  ASSERT_TRUE(after_tab) << describe(app_->page());
  const auto* entry = url_field(*after_tab);
  ASSERT_TRUE(entry) << describe(*after_tab);
  EXPECT_TRUE(entry->has_state("focused")) << "Tab did not move the focus on";

  // "Change" is the page's first control, and WebKitGTK keeps the focus on
  // it at Shift+Tab: the capture goes on until Escape ends it.
  ASSERT_TRUE(start_capture()) << describe(app_->page());
  EXPECT_TRUE(page_shows(unchanged)) << "Tab was sent: " << describe(app_->page());
  ASSERT_EQ(run_tool("xdotool key shift+Tab"), 0);
  ASSERT_EQ(run_tool("xdotool key Escape"), 0);
  ASSERT_TRUE(capture_ended(true)) << describe(app_->page());

  // D is held from before the capture, so every key-down of it that the
  // capture sees is the X server's repeat (after 660 ms, 25 a second).
  struct ReleaseD {
    ~ReleaseD() { run_tool("xdotool keyup d"); }
  } release_d;
  ASSERT_EQ(run_tool("xdotool keydown d"), 0);
  ASSERT_TRUE(start_capture()) << describe(app_->page());
  EXPECT_TRUE(page_shows(unchanged)) << "Shift+Tab or Escape was sent: " << describe(app_->page());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(app_->wait_for_page(capturing, BOUND)) << "a repeat ended the capture: " << describe(app_->page());
  ASSERT_EQ(run_tool("xdotool keyup d"), 0);
  // A repeat sent would have ended the capture before F6.
  ASSERT_EQ(run_tool("xdotool key F6"), 0);
  EXPECT_TRUE(page_shows("F6")) << describe(app_->page());
}

// What a screen reader reads of the status line through a whole dictation,
// and the permission answers.
TEST_F(SettingsWindow, AScreenReaderReadsTheStatusLineAndThePermissions) {
  EXPECT_TRUE(status_line_says("Set up dictation")) << describe(app_->page());
  EXPECT_TRUE(app_->wait_for_page([](const Page& page) { return allowed_answers(page) == 2; }, BOUND))
      << describe(app_->page());

  WsTestServer server;
  connect(server);
  EXPECT_TRUE(status_line_says("Ready to dictate")) << describe(app_->page());

  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(press_shortcut());
  auto peer = server.next_peer(BOUND);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(status_line_says("Listening")) << describe(app_->page());
  ASSERT_TRUE(play_tone(440, 0.3));
  ASSERT_TRUE(release_shortcut());
  ASSERT_TRUE(peer->wait_for(has_stop, BOUND));
  // The backend has not answered yet, so the dictation is still being finished.
  EXPECT_TRUE(status_line_says("Finishing dictation")) << describe(app_->page());
  peer->send_text(R"({"type":"final","text":"Read aloud","recognitionMs":5})");
  EXPECT_TRUE(status_line_says("Ready to dictate")) << describe(app_->page());
}

// The Accessibility answer read again when the user comes back to the
// window, then asked for with "Allow".
TEST_F(SettingsWindow, AllowingAccessibilityShowsAllowedToAScreenReader) {
  ASSERT_TRUE(set_accessibility_enabled(false));
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_EQ(run_tool("xdotool windowfocus --sync " + app_->window()), 0);
  const auto asking = app_->wait_for_page(
      [&](const Page& page) { return allowed_answers(page) == 1 && find_element(page, "push button", "Allow Accessibility access"); },
      BOUND);
  ASSERT_TRUE(asking) << describe(app_->page());
  ASSERT_TRUE(app_->press_button("Allow Accessibility access"));
  const auto allowed = app_->wait_for_page([&](const Page& page) { return allowed_answers(page) == 2; }, BOUND);
  EXPECT_TRUE(allowed) << describe(app_->page());
}

}  // namespace
}  // namespace tellarine::testing
