// Synthetic keyboard events on Linux, typed through the XTest extension.
#pragma once

#include <memory>

#include "platform/keyboard_events.hpp"

namespace tellarine::platform::linux_desktop {

// Opens its own connection to the display named by $DISPLAY. Posting is
// allowed when that display has the XTest extension; an event is typed only
// when the window with the input focus belongs to the process it is posted
// to. Main thread.
std::shared_ptr<platform::KeyboardEvents> make_linux_keyboard_events();

}  // namespace tellarine::platform::linux_desktop
