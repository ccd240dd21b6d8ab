// One whole dictation on the real desktop layers: the shortcut held on the X
// display (the X11 hotkey service), the real controller, capture and backend
// client, the scripted microphone, a loopback WebSocket server, and the
// transcript inserted through AT-SPI into a GTK entry of another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "controller/connection.hpp"
#include "controller/shortcut_events.hpp"
#include "controller/state.hpp"
#include "glib_main_shell.hpp"
#include "platform/linux/accessibility/accessibility.hpp"
#include "platform/linux/keys/hotkeys.hpp"
#include "platform/linux/keys/keyboard_events.hpp"
#include "platform/hotkeys.hpp"
#include "platform/sim/audio_input.hpp"
#include "platform/sim/microphone_authorization.hpp"
#include "platform/sim/pasteboard.hpp"
#include "platform/sim/shell.hpp"
#include "runtime/clock.hpp"
#include "runtime/executor.hpp"
#include "shortcuts/shortcuts.hpp"
#include "status_log.hpp"
#include "support/atspi_desktop.hpp"
#include "support/desktop_services.hpp"
#include "support/fields_app.hpp"
#include "support/run_for.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::controller {
namespace {

using namespace std::chrono_literals;
using tellarine::testing::Frame;
using tellarine::testing::Opcode;

constexpr const char* kFinal = R"({"type":"final","text":"Hello from Tellarine","recognitionMs":87.5})";

bool streaming(const std::vector<Frame>& frames) {
  return frames.size() >= 2 && frames[1].opcode == Opcode::Binary;
}
bool stopped(const std::vector<Frame>& frames) {
  return !frames.empty() && frames.back().opcode == Opcode::Text && frames.back().payload == R"({"type":"stop"})";
}

TEST(DictationIntoGtk, AFinalTranscriptLandsInTheFocusedEntry) {
  TELLARINE_REQUIRE_DISPLAY();
  TELLARINE_REQUIRE_SERVICE(testing::set_accessibility_enabled(true), "accessibility bus");
  testing::FieldsApp fields;
  ASSERT_TRUE(fields.ok()) << "the test application did not start";

  auto shell = std::make_shared<testing::GlibMainShell>();
  shell->add_tray("tellarine");
  shell->add_window("main");
  const auto config_dir = std::filesystem::temp_directory_path() / ("tellarine-gtk-dictation-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config_dir);
  shell->set_config_dir(config_dir);
  test::StatusLog log(*shell);

  // The real layers are made on the main thread, which runs their events.
  platform::Services services;
  services.clock = runtime::system_clock();
  auto audio = std::make_shared<platform::sim::SimAudioHost>();
  audio->set_config({16000, 1, platform::SampleFormat::I16});
  services.audio = audio;
  services.pasteboard = std::make_shared<platform::sim::SimPasteboard>();
  auto microphone = std::make_shared<platform::sim::SimMicrophoneAuthorization>();
  microphone->set_status(3);  // authorized
  services.microphone = microphone;
  ASSERT_TRUE(shell->run_sync([&] {
    services.hotkeys = platform::linux_desktop::make_x11_hotkey_service();
    services.accessibility = platform::linux_desktop::make_linux_accessibility();
    services.keyboard = platform::linux_desktop::make_linux_keyboard_events();
  }));
  platform::AppHandle app(shell, services);
  // The layers go with the last handle, on this thread, however the test
  // ends: the loop must have stopped first.
  struct StopLoopFirst {
    testing::GlibMainShell& shell;
    ~StopLoopFirst() { shell.stop(); }
  } stop_loop_first{*shell};
  std::shared_ptr<shortcuts::Shortcuts> shortcuts;
  ASSERT_TRUE(shell->run_sync([&] {
    auto [loaded, message] = shortcuts::Shortcuts::load(app);
    shortcuts = loaded;
    auto controller = DesktopController::create(*loaded, message);
    app.manage(loaded);
    app.manage(controller);
    services.hotkeys->set_handler([app, loaded](const platform::HotkeyEvent& event) {
      if (!loaded->matches(event.id)) return;
      // The X service stamps every event with when the key moved.
      if (event.state == platform::HotkeyState::Pressed) {
        shortcut_pressed(app, event.at.value());
      } else {
        shortcut_released(app, event.at.value());
      }
    });
  }));
  ASSERT_TRUE(shortcuts->available()) << "the shortcut could not be grabbed";

  testing::WsTestServer server;
  ASSERT_TRUE(runtime::block_on(connect_backend(app, server.origin(), "")).ok());
  ASSERT_TRUE(server.next_peer());  // the probe

  ASSERT_TRUE(fields.focus("entry"));
  ASSERT_TRUE(fields.set("entry", "Hi  there", 3, 3));
  // The layer has seen the entry take the focus.
  ASSERT_TRUE(testing::eventually([&] {
    bool focused = false;
    EXPECT_TRUE(shell->run_sync([&] {
      auto reading = testing::read_focus(services);
      focused = reading && reading->pid == fields.pid() && reading->role == "AXTextField";
    }));
    return focused;
  }, 10s));

  std::vector<std::int16_t> tone(640);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 32) * 500 - 8000);
  for (int chunk = 0; chunk < 8; ++chunk) audio->deliver_samples(tone);

  const auto records_before = log.size();
  ASSERT_EQ(testing::run_tool("xdotool keydown shift+super+space"), 0);
  ASSERT_TRUE(log.wait_for([](const test::Record& r) { return r.phase == "recording"; }, records_before))
      << "the press never started a dictation";
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->wait_for(streaming));
  ASSERT_EQ(testing::run_tool("xdotool keyup shift+super+space"), 0);
  ASSERT_TRUE(peer->wait_for(stopped));
  peer->send_text(kFinal);

  ASSERT_TRUE(log.wait_for([](const test::Record& r) { return r.phase == "idle"; }, records_before));
  const auto last = log.last();
  EXPECT_EQ(last.brief(), "idle: Dictation inserted.");
  EXPECT_TRUE(last.last_insertion_ms.has_value()) << last.json;
  auto entry = fields.get("entry");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "Hi Hello from Tellarine there");

  std::error_code ignored;
  std::filesystem::remove_all(config_dir, ignored);
}

}  // namespace
}  // namespace tellarine::controller
