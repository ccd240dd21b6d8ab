// UTF-8 text helpers for the shortcut's text form and its saved file.
#pragma once

#include <string>
#include <string_view>

namespace tellarine::shortcuts {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white space (the White_Space property) at either
// end. Bytes that are not well-formed UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);

// The upper-case form of `text` for comparing with the ASCII words of the
// shortcut tables: ASCII letters, and the few other characters whose upper case
// is ASCII (dotless i, long s and the Latin ligatures). Everything else is
// kept, so it can never equal an ASCII word.
std::string to_upper_for_comparison(std::string_view text);

}  // namespace tellarine::shortcuts
