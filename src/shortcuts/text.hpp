// Upper-casing for the shortcut's text form.
#pragma once

#include <string>
#include <string_view>

namespace tellarine::shortcuts {

// The upper-case form of `text` for comparing with the ASCII words of the
// shortcut tables: ASCII letters, and the few other characters whose upper case
// is ASCII (dotless i, long s and the Latin ligatures). Everything else is
// kept, so it can never equal an ASCII word.
std::string to_upper_for_comparison(std::string_view text);

}  // namespace tellarine::shortcuts
