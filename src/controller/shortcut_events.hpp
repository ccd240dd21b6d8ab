// The controller's reactions to the push-to-talk shortcut going down and up.
#pragma once

#include "platform/app.hpp"

namespace tellarine::controller {

inline constexpr const char* NOT_CONNECTED_MESSAGE = "Connect to Tellarine in Settings before dictating.";
inline constexpr const char* MICROPHONE_DENIED_MESSAGE = "Allow microphone access in Tellarine Settings.";

// A press of the registered shortcut: may start a dictation. Main thread.
void shortcut_pressed(const platform::AppHandle& app);

// A release of the registered shortcut: hands its instant to the dictation in
// flight, if any. Main thread.
void shortcut_released(const platform::AppHandle& app);

}  // namespace tellarine::controller
