// UTF-8 to UTF-16, replacing malformed sequences as the Unicode standard
// recommends (one U+FFFD per maximal ill-formed subpart).
#include "insertion/utf16.hpp"

#include <cstdint>

namespace tellarine::insertion {

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      units.push_back(lead);
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint32_t code = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2, code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3, code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool complete = true;
    for (std::size_t k = 0; k < need; ++k) {
      if (i + taken >= text.size()) {
        complete = false;
        break;
      }
      const std::uint8_t next = byte(i + taken);
      const std::uint8_t min = k == 0 ? low : 0x80, max = k == 0 ? high : 0xBF;
      if (next < min || next > max) {
        complete = false;
        break;
      }
      code = (code << 6) | (next & 0x3F);
      ++taken;
    }
    i += taken;
    if (!complete) {
      units.push_back(0xFFFD);
    } else if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return units;
}

}  // namespace tellarine::insertion
