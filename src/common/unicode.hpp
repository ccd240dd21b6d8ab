// Strict UTF-8 decoding and the Unicode White_Space property, for texts that
// come from the user, the backend or a saved file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tellarine::unicode {

struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes
};

// The well-formed code point that starts `text` (no overlong form, surrogate
// or value above U+10FFFF), or nothing.
std::optional<CodePoint> decode_first(std::string_view text);

bool is_valid_utf8(std::string_view text);

bool is_white_space(char32_t c);

// `text` without White_Space code points at either end. Bytes that are not
// well-formed UTF-8 are never taken for white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace tellarine::unicode
