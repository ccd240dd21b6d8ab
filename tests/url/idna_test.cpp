// Hosts through the URL Standard's IDNA (UTS #46 with hyphen and DNS length
// checks off, Bidi and joiner checks on): what browsers turn into xn-- labels
// and what they refuse.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace tellarine::url {
namespace {

struct IdnaCase {
  const char* name;
  std::string host;                   // as typed, UTF-8
  std::optional<std::string> ascii;   // the serialised host, absent when the URL fails
};

TEST(Idna, LabelsTheStandardAcceptsAndRefuses) {
  const std::string long_label = [] {
    std::string label;
    for (int i = 0; i < 40; ++i) label += "\xC3\xBC";  // ü
    return label + std::string(20, 'a');
  }();
  const IdnaCase cases[] = {
      {"symbol U+2615", "\xE2\x98\x95.example", "xn--53h.example"},
      {"symbol U+2665", "\xE2\x99\xA5", "xn--g6h"},
      {"symbol percent-encoded", "%E2%98%95", "xn--53h"},
      {"leading hyphen", "-b\xC3\xBC" "cher.example", "xn---bcher-4ya.example"},
      {"trailing hyphen", "b\xC3\xBC" "cher-.example", "xn--bcher--3ya.example"},
      {"hyphens in 3rd and 4th places", "ab--\xC3\xBC", "xn--ab---3ra"},
      {"Punycode over 63 characters", long_label,
       "xn--aaaaaaaaaaaaaaaaaaaa-oecaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"upper case mapped, ideographic full stop as separator", "B\xC3\x9C" "CHER\xE3\x80\x82" "Example",
       "xn--bcher-kva.example"},
      {"ASCII xn-- label checked and lower-cased", "XN--53H.example", "xn--53h.example"},
      {"empty label kept", "a..\xC3\xBC", "a..xn--tda"},
      {"Bidi rule broken: Hebrew inside a Latin label", "a\xD7\x90.example", std::nullopt},
      {"joiner outside its context", "a\xE2\x80\x8D" "b.example", std::nullopt},
      {"disallowed code point U+FFFD", "a\xEF\xBF\xBD.example", std::nullopt},
      {"xn-- label that is not Punycode", "xn--a-.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = parse("https://" + c.host + "/");
    if (!c.ascii) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.message();
    EXPECT_EQ(url->hostname(), *c.ascii);
  }
}

}  // namespace
}  // namespace tellarine::url
