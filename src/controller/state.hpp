// The application-wide controller: one lock around the status record, the
// slot of the dictation in flight, the proved backend and three flags.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "backend/backend.hpp"
#include "controller/control.hpp"
#include "platform/app.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"

namespace tellarine::shortcuts {
class Shortcuts;
}

namespace tellarine::controller {

using ReleaseSender = runtime::OneshotSender<runtime::Instant>;
using ReleaseReceiver = runtime::OneshotReceiver<runtime::Instant>;

// The dictation in flight, if any. Its only moves are the four below, so a
// second dictation cannot start while one runs. Used under the controller lock.
class SessionSlot {
 public:
  struct Empty {};
  struct AwaitingRelease {
    ReleaseSender release_tx;
  };
  struct ReleaseSent {};

  bool empty() const { return std::holds_alternative<Empty>(state_); }
  bool awaiting_release() const { return std::holds_alternative<AwaitingRelease>(state_); }
  bool release_sent() const { return std::holds_alternative<ReleaseSent>(state_); }

  // Empty to AwaitingRelease: arms a fresh release channel and returns its
  // receiving end for the dictation. Must only be called when empty.
  ReleaseReceiver start();

  // AwaitingRelease to ReleaseSent, sending `at`; a send the dictation no
  // longer listens to is ignored. ReleaseSent and Empty stay as they are.
  void release(runtime::Instant at);

  // Back to Empty at the dictation's end; an unsent release sender is dropped
  // first, which closes the channel.
  void finish();

 private:
  std::variant<Empty, AwaitingRelease, ReleaseSent> state_;
};

struct ControllerState {
  Control control;
  SessionSlot session;
  // The backend a successful connect proved; absent means not connected.
  std::optional<backend::Backend> connection;
  bool connecting = false;
  bool changing_shortcut = false;
  bool shortcut_held = false;
};

// Any thread. Every holder keeps the lock for a short stretch that never
// waits. A holder that throws leaves the lock released and the state as it
// was left, and later holders carry on: std::mutex has no poisoning.
class DesktopController {
 public:
  // Reads the shortcut's label, then its availability; `startup_message` is
  // what loading the shortcut said. Publishes nothing.
  static std::shared_ptr<DesktopController> create(const shortcuts::Shortcuts& shortcuts,
                                                    std::optional<std::string> startup_message);
  // The same from the values themselves.
  DesktopController(std::string shortcut, bool shortcut_available, std::optional<std::string> startup_message);

  // Runs `body` with the state under the lock and returns its result.
  template <class F>
  decltype(auto) with_state(F&& body) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(state_);
  }

 private:
  friend Control get_desktop_status(const DesktopController& controller);
  mutable std::mutex mutex_;
  ControllerState state_;
};

// A copy of the status record, taken under the lock; changes and publishes
// nothing. The body of the window command of that name. Any thread.
Control get_desktop_status(const DesktopController& controller);

// The controller registered with the application; a missing one is a
// programming error that stops the process.
std::shared_ptr<DesktopController> require_controller(const platform::AppHandle& app);

// Sets the phase alone and publishes, under the lock. Any thread.
void set_phase(const platform::AppHandle& app, Phase phase);

}  // namespace tellarine::controller
