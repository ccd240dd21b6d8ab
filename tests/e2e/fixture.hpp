// A test on the desktop with Tellarine running: the stand-in panel, the
// application with the fields in another process, and Tellarine itself,
// started afresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "support/atspi_desktop.hpp"
#include "support/desktop_services.hpp"
#include "support/fields_app.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::testing {

using namespace std::chrono_literals;

// The default push-to-talk shortcut, as xdotool names its keys.
inline constexpr const char* SHORTCUT = "shift+super+space";
inline constexpr const char* NOT_CONNECTED = "Connect to Tellarine in Settings before dictating.";
// Every wait ends on something the program, the page, the tray or the
// backend shows; the bound only keeps a broken run from hanging, and is
// generous for a loaded machine or a sanitizer build.
inline constexpr auto BOUND = 20s;

// The bytes of PCM the backend has received in binary frames.
inline std::size_t pcm_bytes(const std::vector<Frame>& frames) {
  std::size_t total = 0;
  for (const auto& frame : frames) {
    if (frame.opcode == Opcode::Binary) total += frame.payload.size();
  }
  return total;
}

// Whether the last frame the backend received is the stop message.
inline bool has_stop(const std::vector<Frame>& frames) {
  return !frames.empty() && frames.back().opcode == Opcode::Text && frames.back().payload == R"({"type":"stop"})";
}

inline bool press_shortcut() { return run_tool(std::string("xdotool keydown ") + SHORTCUT) == 0; }
inline bool release_shortcut() { return run_tool(std::string("xdotool keyup ") + SHORTCUT) == 0; }

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    TELLARINE_REQUIRE_SERVICE(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr, "D-Bus session bus");
    TELLARINE_REQUIRE_SERVICE(std::getenv("TELLARINE_TEST_MIC_FIFO") != nullptr, "virtual microphone");
    TELLARINE_REQUIRE_SERVICE(set_accessibility_enabled(true), "accessibility bus");
    watcher_.emplace(std::vector<std::string>{"/usr/bin/python3", STATUS_NOTIFIER_WATCHER});
    ASSERT_TRUE(poll_until([&] { return watcher_->out().find("ready") != std::string::npos; }, BOUND))
        << "the watcher did not start: " << watcher_->err();
    if (with_fields_app()) {
      fields_.emplace();
      ASSERT_TRUE(fields_->ok()) << "the application with the fields did not start";
    }
    app_.emplace(*watcher_);
    ASSERT_EQ(app_->failure(), "");
  }

  void TearDown() override {
    // A key left down would stay down for every later test on the display.
    run_tool(std::string("xdotool keyup ") + SHORTCUT + " ctrl+alt+k");
    // In a sanitizer build the program reports there, and it is ended
    // before it could fail with a status of its own.
    if (app_) {
      const auto err = app_->process().err();
      EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    }
    app_.reset();
    fields_.reset();
    if (watcher_) watcher_->kill_group();
  }

  // Connects through the form, as a user does, and waits for the page to
  // say so; the backend has then seen its probe connection.
  void connect(WsTestServer& server) {
    ASSERT_TRUE(app_->submit_connection(server.origin()));
    ASSERT_TRUE(server.next_peer(BOUND)) << "no probe connection";
    ASSERT_TRUE(app_->wait_for_page([](const Page& page) { return shows(page, "Connected"); }, BOUND))
        << describe(app_->page());
  }

  // Whether the test uses the GTK application with the fields.
  virtual bool with_fields_app() const { return true; }

  // Holds the shortcut while `seconds` of a tone play, and releases it once
  // the backend has most of the sound: the dictation's backend connection
  // with the stop message received, the reply not yet sent. `release` names
  // the keys let go (the rest stay down).
  std::shared_ptr<ServerPeer> dictate(WsTestServer& server, double hertz, double seconds,
                                      const std::string& release = SHORTCUT) {
    auto peer = press_and_stream(server);
    if (!peer || !play_tone(hertz, seconds)) return nullptr;
    const auto expected = static_cast<std::size_t>(seconds * 32000);
    const bool heard = peer->wait_for([&](const auto& frames) { return pcm_bytes(frames) >= expected * 7 / 8; }, BOUND);
    EXPECT_TRUE(heard) << pcm_bytes(peer->frames()) << " bytes of PCM";
    if (run_tool("xdotool keyup " + release) != 0 || !peer->wait_for(has_stop, BOUND)) return nullptr;
    EXPECT_TRUE(tray_says("Transcribing\u2026")) << label();
    return peer;
  }

  // Presses the shortcut and waits for the dictation's backend connection
  // and its first frame; the shortcut stays down.
  std::shared_ptr<ServerPeer> press_and_stream(WsTestServer& server) {
    if (!press_shortcut()) return nullptr;
    EXPECT_TRUE(tray_says("Recording")) << label();
    auto peer = server.next_peer(BOUND);
    if (!peer || !peer->wait_for([](const auto& frames) { return !frames.empty(); }, BOUND)) return nullptr;
    return peer;
  }

  std::string label() { return app_->tray_label(); }
  bool tray_says(const std::string& title) {
    return poll_until([&] { return label() == title; }, BOUND);
  }
  bool page_shows(const std::string& text) {
    return app_->wait_for_page([&](const Page& page) { return shows(page, text); }, BOUND).has_value();
  }

  std::optional<ChildProcess> watcher_;
  std::optional<FieldsApp> fields_;
  std::optional<RunningTellarine> app_;
};

}  // namespace tellarine::testing
