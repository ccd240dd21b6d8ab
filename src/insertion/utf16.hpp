// UTF-8 to UTF-16 for the key events' Unicode string.
#pragma once

#include <string>
#include <string_view>

namespace tellarine::insertion {

// Converts UTF-8 to UTF-16 code units; each malformed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace tellarine::insertion
