// The global hotkey service on X11: passive key grabs on the root window,
// with events read inside the GLib main loop. The keys are found in the
// running keymap by their names (key_names.hpp).
#pragma once

#include <memory>

#include "platform/hotkeys.hpp"

namespace tellarine::platform::linux_desktop {

// Opens its own connection to the display named by $DISPLAY and watches it
// from the default GLib main context, so events reach the handler on the thread
// that runs that context's loop: the main thread. Create, use and destroy it
// there, and not from inside its own handler. Without a display every
// registration fails with a text that says so.
std::shared_ptr<platform::HotkeyService> make_x11_hotkey_service();

}  // namespace tellarine::platform::linux_desktop
