// Changing the shortcut and copying the kept transcript.
#include "controller/commands.hpp"

#include <optional>
#include <utility>

#include "insertion/bridge.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tellarine::controller {

Status set_shortcut(DesktopController& controller, const platform::AppHandle& app, shortcuts::Shortcuts& shortcuts,
                    std::string_view text) {
  const bool began = controller.with_state([](ControllerState& state) {
    if (!state.session.empty() || state.changing_shortcut) return false;
    state.changing_shortcut = true;
    return true;
  });
  if (!began) return Failure{BUSY_SHORTCUT_MESSAGE};

  // The change may wait for the hotkey service and the disk; presses are
  // turned away meanwhile by `changing_shortcut`, not by the lock.
  Result<std::string> changed = shortcuts.change(app, text);

  return controller.with_state([&](ControllerState& state) -> Status {
    state.changing_shortcut = false;
    state.control.shortcut_available = shortcuts.available();
    if (!changed.ok()) {
      state.control.publish(app);
      return changed.failure();
    }
    state.shortcut_held = false;
    state.control.shortcut = std::move(changed).value();
    state.control.message = "Shortcut saved.";
    state.control.publish(app);
    return {};
  });
}

boost::asio::awaitable<Status> copy_pending_text(platform::AppHandle app) {
  auto controller = require_controller(app);
  std::optional<std::string> copied =
      controller->with_state([](ControllerState& state) { return state.control.pending_text; });
  if (!copied) co_return Status(Failure{NOTHING_TO_COPY_MESSAGE});

  auto posted = insertion::copy_on_main(app, *copied);
  if (!posted.ok()) co_return Status(posted.failure());
  // The main thread answers once it has run the copy: no limit.
  auto answer = co_await posted.value().recv();
  if (!answer) co_return Status(Failure{CLIPBOARD_INTERRUPTED_MESSAGE});
  if (!answer->ok()) co_return Status(answer->failure());

  controller->with_state([&](ControllerState& state) {
    // A dictation may have put a newer transcript there meanwhile: keep it.
    if (state.control.pending_text == copied) {
      state.control.pending_text.reset();
      state.control.message = "Transcript copied.";
    }
    state.control.publish(app);
  });
  co_return Status();
}

}  // namespace tellarine::controller
