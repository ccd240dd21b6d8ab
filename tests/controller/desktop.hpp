// A whole simulated desktop with the controller set up as the application's
// start-up does it: shell with tray and window, test clock, scripted audio,
// hotkeys, accessibility, key events, pasteboard and microphone permission,
// the loaded shortcut and the controller, both registered as state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <memory>
#include <string>

#include "controller/state.hpp"
#include "platform/app.hpp"
#include "platform/sim/accessibility.hpp"
#include "platform/sim/audio_input.hpp"
#include "platform/sim/hotkeys.hpp"
#include "platform/sim/keyboard_events.hpp"
#include "platform/sim/microphone_authorization.hpp"
#include "platform/sim/pasteboard.hpp"
#include "platform/sim/shell.hpp"
#include "shortcuts/shortcuts.hpp"
#include "status_log.hpp"
#include "support/ws_test_server.hpp"
#include "test_clock.hpp"

namespace tellarine::controller::test {

// The process id of the other application whose field the dictations target.
inline constexpr std::int32_t kOtherAppPid = 4242;

// The simulated pasteboard with a hook that runs on the main thread while a
// copy is under way, before the text is offered.
class HookedPasteboard final : public platform::Pasteboard {
 public:
  explicit HookedPasteboard(std::shared_ptr<platform::sim::SimPasteboard> inner) : inner_(std::move(inner)) {}
  void set_hook(std::function<void()> hook);
  void clear_contents() override;
  bool set_string(std::string_view text) override;

 private:
  std::shared_ptr<platform::sim::SimPasteboard> inner_;
  std::mutex mutex_;
  std::function<void()> hook_;
};

// Owned by the test thread; the simulated services it holds may be scripted
// from any thread.
class Desktop {
 public:
  Desktop();
  ~Desktop();

  // A text field of another application with keyboard focus, whose selected
  // text takes the transcript (or, with `typed_only`, only key events do).
  platform::sim::SimAccessibility::Node focus_text_field(bool typed_only = false);

  // The shortcut handlers, run on the main thread as the shell runs them,
  // with the instant the key moved: `at`, or the clock's reading.
  void press(std::optional<runtime::Instant> at = std::nullopt);
  void release(std::optional<runtime::Instant> at = std::nullopt);

  // Connects through the command body; the answer of the command.
  Status connect(const std::string& origin, const std::string& password = "");
  // Connects to `server` and returns the probe's peer, once it has closed.
  std::shared_ptr<tellarine::testing::ServerPeer> connect_to(tellarine::testing::WsTestServer& server);

  // Queues `chunks` times 40 ms of a tone for the microphone (16 kHz mono
  // 16-bit); a stream that plays hands out what is queued.
  void speak(std::size_t chunks);
  // Marks the controller connected to `origin` without a probe.
  void assume_connected(const std::string& origin);

  Control status() const;

  std::shared_ptr<platform::sim::SimShell> shell = std::make_shared<platform::sim::SimShell>();
  std::shared_ptr<platform::sim::SimTray> tray = shell->add_tray("tellarine");
  std::shared_ptr<platform::sim::SimWindow> main_window = shell->add_window("main");
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<platform::sim::SimAudioHost> audio;
  std::shared_ptr<platform::sim::SimHotkeyService> hotkeys = std::make_shared<platform::sim::SimHotkeyService>();
  std::shared_ptr<platform::sim::SimAccessibility> accessibility = std::make_shared<platform::sim::SimAccessibility>();
  std::shared_ptr<platform::sim::SimKeyboardEvents> keyboard = std::make_shared<platform::sim::SimKeyboardEvents>();
  std::shared_ptr<platform::sim::SimPasteboard> pasteboard = std::make_shared<platform::sim::SimPasteboard>();
  std::shared_ptr<HookedPasteboard> hooked_pasteboard = std::make_shared<HookedPasteboard>(pasteboard);
  std::shared_ptr<platform::sim::SimMicrophoneAuthorization> microphone =
      std::make_shared<platform::sim::SimMicrophoneAuthorization>();
  std::filesystem::path config_dir;
  platform::AppHandle app;
  StatusLog log{*shell};
  std::shared_ptr<shortcuts::Shortcuts> shortcuts;
  std::shared_ptr<DesktopController> controller;
};

// Runs `command` on a thread of its own and tells whether it finished within
// `bound`: a command that waited for the controller lock while a holder
// waits for the network, the user or the main thread would not.
bool answers_at_once(std::function<void()> command, std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace tellarine::controller::test
