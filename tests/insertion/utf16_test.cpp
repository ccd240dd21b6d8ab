// The UTF-16 units the key events carry, for well-formed and malformed UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "insertion/utf16.hpp"

namespace tellarine::insertion {
namespace {

TEST(Utf16, ConvertsEachEncodingLengthAndReplacesMalformedInput) {
  struct Row {
    std::string name;
    std::string input;
    std::u16string expected;
  };
  const std::vector<Row> rows = {
      {"empty", "", u""},
      {"ascii with a NUL byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two-byte", "\xC3\xBC", u"\u00FC"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte makes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"truncated sequence at the end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated sequence before ascii", "\xE2\x82z", u"\uFFFDz"},
      {"lone continuation byte", "\x80x", u"\uFFFDx"},
      {"overlong encoding", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above the last code point", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_to_utf16(row.input), row.expected);
  }
}

}  // namespace
}  // namespace tellarine::insertion
