// The URL Standard's percent-encode sets and percent-decoding, on UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace tellarine::url {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `input` to `output`, writing every byte of the set (and every byte
// above 0x7E, which belongs to all of them) as "%XX" with upper-case digits.
void percent_encode(std::string_view input, EncodeSet set, std::string& output);

// Replaces every "%XX" with valid hex digits by its byte; leaves any other "%" as it is.
std::string percent_decode(std::string_view input);

bool is_ascii_hex_digit(char c);

}  // namespace tellarine::url
