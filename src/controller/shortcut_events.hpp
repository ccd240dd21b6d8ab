// The controller's reactions to the push-to-talk shortcut going down and up.
#pragma once

#include "platform/app.hpp"
#include "runtime/clock.hpp"

namespace tellarine::controller {

inline constexpr const char* NOT_CONNECTED_MESSAGE = "Connect to Tellarine in Settings before dictating.";
inline constexpr const char* MICROPHONE_DENIED_MESSAGE = "Allow microphone access in Tellarine Settings.";

// A press of the registered shortcut, made at `pressed_at`: may start a
// dictation, whose tap threshold and one-minute limit count from that
// instant. Main thread.
void shortcut_pressed(const platform::AppHandle& app, runtime::Instant pressed_at);

// A release of the registered shortcut, made at `released_at`: hands that
// instant to the dictation in flight, if any. Main thread.
void shortcut_released(const platform::AppHandle& app, runtime::Instant released_at);

}  // namespace tellarine::controller
