// The one place that knows how each toolkit counts its text.
#include "platform/linux/accessibility/toolkits.hpp"

#include <cstddef>

namespace tellarine::platform::linux_desktop {
namespace {

struct ToolkitRow {
  std::string_view toolkit;      // empty: any toolkit
  std::string_view application;  // empty: any application
  ToolkitText text;
};

// Measured on the toolkits of Debian 12 by inserting text with non-ASCII and
// non-BMP characters and reading it back. Rows are tried in order; anything
// not listed counts as GTK and ATK do (the AT-SPI bridge of GTK 3, GTK 4's
// own): offsets in characters, the inserted text's length in bytes.
constexpr ToolkitRow kToolkits[] = {
    // Qt 5 and 6 count both in UTF-16 units (the QString's length); a length
    // in bytes pads the text with stray characters.
    {"Qt", "", {TextUnit::Utf16, TextUnit::Utf16}},
    // LibreOffice publishes through the GTK bridge, so its toolkit reads as
    // GTK, but its offsets are indices into its UTF-16 strings.
    {"", "soffice", {TextUnit::Utf16, TextUnit::Bytes}},
    // Firefox (ESR 153) answers EditableText requests on its page fields
    // with success and changes nothing.
    {"Gecko", "", {TextUnit::Characters, TextUnit::Bytes, false}},
};

}  // namespace

ToolkitText toolkit_text(std::string_view toolkit, std::string_view application) {
  for (const ToolkitRow& row : kToolkits) {
    if ((row.toolkit.empty() || row.toolkit == toolkit) && (row.application.empty() || row.application == application)) {
      return row.text;
    }
  }
  return {};
}

std::int64_t length_in(std::string_view utf8, TextUnit unit) {
  if (unit == TextUnit::Bytes) return static_cast<std::int64_t>(utf8.size());
  std::int64_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    count += unit == TextUnit::Utf16 && byte >= 0xF0 ? 2 : 1;
  }
  return count;
}

}  // namespace tellarine::platform::linux_desktop
