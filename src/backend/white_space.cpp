// The Unicode White_Space property on UTF-8 text.
#include "backend/white_space.hpp"

#include <cstdint>
#include <optional>

namespace tellarine::backend {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point that starts at `at` and its length in bytes, if it is well formed.
std::optional<std::pair<std::uint32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t min = 0;
  if (c < 0x80) return std::pair<std::uint32_t, std::size_t>{c, 1};
  if ((c & 0xE0) == 0xC0) { length = 2; value = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { length = 3; value = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { length = 4; value = c & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(next)) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::pair<std::uint32_t, std::size_t>{value, length};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_at(text, 0);
    if (!decoded || !is_white_space(decoded->first)) break;
    text.remove_prefix(decoded->second);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const auto decoded = decode_at(text, start);
    if (!decoded || start + decoded->second != text.size() || !is_white_space(decoded->first)) break;
    text.remove_suffix(decoded->second);
  }
  return text;
}

}  // namespace tellarine::backend
