// The application on the simulated desktop, started as the real start-up
// does it: the window `main`, the handlers installed, then (on request) the
// setup hook on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "controller/state.hpp"
#include "platform/app.hpp"
#include "platform/sim/accessibility.hpp"
#include "platform/sim/audio_input.hpp"
#include "platform/sim/hotkeys.hpp"
#include "platform/sim/keyboard_events.hpp"
#include "platform/sim/microphone_authorization.hpp"
#include "platform/sim/pasteboard.hpp"
#include "platform/sim/shell.hpp"
#include "runtime/clock.hpp"

namespace tellarine::app::test {

// Owned by the test thread.
class SimApp {
 public:
  SimApp();
  ~SimApp();
  SimApp(const SimApp&) = delete;
  SimApp& operator=(const SimApp&) = delete;

  // Runs the setup hook on the main thread and returns its result.
  Status setup();
  // setup(), which must succeed.
  void start();

  // A call from the page; nothing when no answer came within 10 s.
  std::optional<platform::sim::PageAnswer> call(const std::string& command,
                                                nlohmann::json args = nlohmann::json::object());
  // The status as get_desktop_status answers it.
  std::string status_json() const;
  std::filesystem::path shortcut_file() const { return config_dir / "shortcut.txt"; }

  std::shared_ptr<platform::sim::SimShell> shell = std::make_shared<platform::sim::SimShell>();
  std::shared_ptr<platform::sim::SimWindow> main_window = shell->add_window("main");
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::sim::SimAudioHost> audio = std::make_shared<platform::sim::SimAudioHost>();
  std::shared_ptr<platform::sim::SimHotkeyService> hotkeys = std::make_shared<platform::sim::SimHotkeyService>();
  std::shared_ptr<platform::sim::SimAccessibility> accessibility = std::make_shared<platform::sim::SimAccessibility>();
  std::shared_ptr<platform::sim::SimKeyboardEvents> keyboard = std::make_shared<platform::sim::SimKeyboardEvents>();
  std::shared_ptr<platform::sim::SimPasteboard> pasteboard = std::make_shared<platform::sim::SimPasteboard>();
  std::shared_ptr<platform::sim::SimMicrophoneAuthorization> microphone =
      std::make_shared<platform::sim::SimMicrophoneAuthorization>();
  std::filesystem::path config_dir;
  platform::AppHandle app;
};

}  // namespace tellarine::app::test
