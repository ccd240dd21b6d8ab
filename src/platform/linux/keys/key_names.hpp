// The physical key behind each key a shortcut may use. Shortcut keys are W3C
// code values, which name positions on the keyboard, not the symbols that the
// current layout prints on them; XKB names the same positions (<AC01> is the
// key W3C calls KeyA, whatever letter the layout puts there).
#pragma once

#include <optional>
#include <string_view>

#include <X11/Xlib.h>

namespace tellarine::platform::linux_desktop {

// The XKB key name ("AC01", "SPCE", "I172") of the key with this W3C code;
// nullptr for a code the shortcut table does not hold.
const char* xkb_key_name_for_code(std::string_view code);

// The keycode of the key named `name` (or of the key an alias of that name
// stands for) in the keymap the server runs now: 0 when that keymap has no
// such key, std::nullopt when the keymap cannot be read.
std::optional<KeyCode> keycode_for_key_name(Display* display, const char* name);

}  // namespace tellarine::platform::linux_desktop
