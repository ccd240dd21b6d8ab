// Upper-casing just deep enough to compare with the ASCII words of the tables.
#include "shortcuts/text.hpp"

#include "common/unicode.hpp"

namespace tellarine::shortcuts {
namespace {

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

std::string to_upper_for_comparison(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  while (!text.empty()) {
    auto decoded = unicode::decode_first(text);
    if (!decoded) {
      upper.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->value;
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
