// One dictation, from the accepted press to the status published at its end.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "backend/backend.hpp"
#include "controller/state.hpp"
#include "platform/app.hpp"
#include "runtime/clock.hpp"

namespace tellarine::controller {

// A release sooner than this after the press is a tap: no dictation.
inline constexpr std::chrono::milliseconds TAP_THRESHOLD{150};
// The longest hold, counted from the press.
inline constexpr std::chrono::seconds MAX_DICTATION{60};
// The longest wait for the transcript, counted from after `processing` is published.
inline constexpr std::chrono::seconds TRANSCRIPT_TIMEOUT{8};

// What a run hands to its final step.
struct DictationOutcome {
  // No usable transcript.
  struct Failed {
    std::string message;
  };
  // A transcript whose insertion was not confirmed; it waits to be copied.
  struct Kept {
    std::string transcript;
    std::string message;
  };
  // Released before the tap threshold.
  struct Cancelled {};
  // Set as the selected text of the remembered field, `latency` after the release.
  struct Inserted {
    runtime::Duration latency;
  };
  std::variant<Failed, Kept, Cancelled, Inserted> value;
};

// "The dictation was interrupted.": the release channel closed without an instant.
std::string dictation_interrupted();

// Writes the outcome into the status as the dictation's final step does.
// Used under the controller lock.
void apply_outcome(Control& control, DictationOutcome outcome);

// Milliseconds with their fraction, from whole seconds and nanoseconds.
double latency_ms(runtime::Duration latency);

// The dictation task that `shortcut_pressed` spawns. Runs on the worker pool;
// takes the controller lock only to change the phase and in its final step.
boost::asio::awaitable<void> run_dictation(platform::AppHandle app, backend::Backend backend,
                                           runtime::Instant pressed_at, ReleaseReceiver release_rx);

}  // namespace tellarine::controller
