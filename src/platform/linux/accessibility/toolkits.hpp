// How the toolkits of other applications count the text they publish over
// AT-SPI: the unit of the offsets they report and take, and the unit of the
// length that goes with a text to insert. AT-SPI says characters for both;
// not every toolkit does so. And whether their EditableText edits at all.
#pragma once

#include <cstdint>
#include <string_view>

namespace tellarine::platform::linux_desktop {

enum class TextUnit {
  Characters,  // Unicode code points
  Utf16,       // UTF-16 code units: a character outside the BMP counts two
  Bytes,       // UTF-8 bytes
};

struct ToolkitText {
  TextUnit offsets = TextUnit::Characters;
  TextUnit insert_length = TextUnit::Bytes;
  // Whether an EditableText request changes the text; where it does not,
  // the field takes the text as typed keys instead.
  bool editable = true;
};

// The counting of the application with this toolkit name (AT-SPI's
// ToolkitName of its application object) and application name.
ToolkitText toolkit_text(std::string_view toolkit, std::string_view application);

// The length of UTF-8 text in `unit`.
std::int64_t length_in(std::string_view utf8, TextUnit unit);

}  // namespace tellarine::platform::linux_desktop
