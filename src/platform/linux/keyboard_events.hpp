// Synthetic keyboard events on Linux.
#pragma once

#include <memory>

#include "platform/keyboard_events.hpp"

namespace tellarine::platform::linux_desktop {

// Not yet backed by XTest: no event-posting access, no sources, no events.
// Main thread.
std::shared_ptr<platform::KeyboardEvents> make_linux_keyboard_events();

}  // namespace tellarine::platform::linux_desktop
