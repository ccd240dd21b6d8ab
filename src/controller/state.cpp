// The controller's state, its session slot and the locked status steps.
#include "controller/state.hpp"

#include <cstdlib>

#include "shortcuts/shortcuts.hpp"

namespace tellarine::controller {

ReleaseReceiver SessionSlot::start() {
  auto [tx, rx] = runtime::oneshot<runtime::Instant>();
  state_ = AwaitingRelease{std::move(tx)};
  return std::move(rx);
}

void SessionSlot::release(runtime::Instant at) {
  if (empty()) return;
  auto previous = std::exchange(state_, ReleaseSent{});
  if (auto* awaiting = std::get_if<AwaitingRelease>(&previous)) {
    (void)awaiting->release_tx.send(at);
  }
}

void SessionSlot::finish() {
  // Assigning destroys the old alternative, dropping an unsent sender.
  state_ = Empty{};
}

std::shared_ptr<DesktopController> DesktopController::create(const shortcuts::Shortcuts& shortcuts,
                                                             std::optional<std::string> startup_message) {
  auto label = shortcuts.label();
  auto available = shortcuts.available();
  return std::make_shared<DesktopController>(std::move(label), available, std::move(startup_message));
}

DesktopController::DesktopController(std::string shortcut, bool shortcut_available,
                                     std::optional<std::string> startup_message) {
  state_.control.shortcut = std::move(shortcut);
  state_.control.shortcut_available = shortcut_available;
  state_.control.message = std::move(startup_message);
}

Control get_desktop_status(const DesktopController& controller) {
  std::lock_guard lock(controller.mutex_);
  return controller.state_.control;
}

std::shared_ptr<DesktopController> require_controller(const platform::AppHandle& app) {
  auto controller = app.state<DesktopController>();
  if (!controller) std::abort();
  return controller;
}

void set_phase(const platform::AppHandle& app, Phase phase) {
  require_controller(app)->with_state([&](ControllerState& state) {
    state.control.phase = phase;
    state.control.publish(app);
  });
}

}  // namespace tellarine::controller
