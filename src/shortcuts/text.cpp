// UTF-8 decoding just deep enough for trimming, upper-casing and validation.
#include "shortcuts/text.hpp"

#include <cstdint>
#include <optional>

namespace tellarine::shortcuts {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The well-formed code point that starts `text`, or nothing.
std::optional<Decoded> decode_first(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

// The well-formed code point that ends `text`, or nothing.
std::optional<Decoded> decode_last(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const auto lead = static_cast<std::uint8_t>(text[text.size() - length]);
    if ((lead & 0xC0) == 0x80) continue;
    auto decoded = decode_first(text.substr(text.size() - length));
    if (decoded && decoded->length == length) return decoded;
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Upper case of the non-ASCII characters whose upper case is plain ASCII.
std::string_view ascii_upper_case(char32_t c) {
  switch (c) {
    case 0x0131: return "I";    // dotless i
    case 0x017F: return "S";    // long s
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode_first(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (auto first = decode_first(text)) {
    if (!is_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (auto last = decode_last(text)) {
    if (!is_white_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::string to_upper_for_comparison(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  while (!text.empty()) {
    auto decoded = decode_first(text);
    if (!decoded) {
      upper.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    if (c >= 'a' && c <= 'z') {
      upper.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (auto ascii = ascii_upper_case(c); !ascii.empty()) {
      upper.append(ascii);
    } else {
      upper.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
  return upper;
}

}  // namespace tellarine::shortcuts
