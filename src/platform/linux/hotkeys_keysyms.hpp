// The X keysym for each key a shortcut may use, by its W3C code value.
#pragma once

#include <string_view>

#include <X11/X.h>

namespace tellarine::platform::linux_desktop {

// NoSymbol for a code the shortcut table does not hold.
KeySym keysym_for_code(std::string_view code);

}  // namespace tellarine::platform::linux_desktop
