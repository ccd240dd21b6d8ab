// Press and release of the push-to-talk shortcut.
#include "controller/shortcut_events.hpp"

#include <optional>
#include <utility>

#include "controller/dictation.hpp"
#include "controller/state.hpp"
#include "permissions/permissions.hpp"
#include "runtime/executor.hpp"

namespace tellarine::controller {

namespace {
// What an accepted press hands to its dictation: the backend copy and the
// receiving end of the release channel.
using Accepted = std::optional<std::pair<backend::Backend, ReleaseReceiver>>;
}  // namespace

void shortcut_pressed(const platform::AppHandle& app, runtime::Instant pressed_at) {
  auto controller = app.state<DesktopController>();
  if (!controller) return;

  // Typing the shortcut into the settings window (to change it) is no dictation.
  if (auto window = app.shell().window("main")) {
    if (window->is_focused() == std::optional<bool>(true)) return;
  }

  Accepted started = controller->with_state([&](ControllerState& state) -> Accepted {
    if (state.changing_shortcut) return std::nullopt;
    const bool was_held = std::exchange(state.shortcut_held, true);
    if (was_held) return std::nullopt;
    if (!state.session.empty()) return std::nullopt;
    if (!state.connection) {
      state.control.set_error(app, NOT_CONNECTED_MESSAGE);
      return std::nullopt;
    }
    backend::Backend backend = *state.connection;
    if (permissions::Permissions::current(app).microphone != permissions::MicrophonePermission::Authorized) {
      state.control.set_error(app, MICROPHONE_DENIED_MESSAGE);
      return std::nullopt;
    }
    ReleaseReceiver release_rx = state.session.start();
    state.control.phase = Phase::Holding;
    state.control.message.reset();
    state.control.last_insertion_ms.reset();
    state.control.publish(app);
    return std::make_pair(std::move(backend), std::move(release_rx));
  });
  if (!started) return;

  // Spawned with the lock released; nobody awaits the task, it ends by itself.
  runtime::spawn(run_dictation(app, std::move(started->first), pressed_at, std::move(started->second)));
}

void shortcut_released(const platform::AppHandle& app, runtime::Instant released_at) {
  auto controller = app.state<DesktopController>();
  if (!controller) return;
  controller->with_state([&](ControllerState& state) {
    state.shortcut_held = false;
    state.session.release(released_at);
  });
}

}  // namespace tellarine::controller
