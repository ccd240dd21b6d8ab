// The host records that callers inspect (the backend's local-host rule reads
// the kind and the address, not the text).
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace tellarine::url {
namespace {

struct HostCase {
  const char* name;
  const char* input;
  Host::Kind kind;
  const char* text;
  std::uint32_t ipv4;
};

TEST(HostRecord, KindTextAndAddress) {
  const HostCase cases[] = {
      {"domain lower-cased", "https://LocalHost/", Host::Kind::Domain, "localhost", 0},
      {"short IPv4", "http://127.1/", Host::Kind::Ipv4, "127.0.0.1", 0x7F000001},
      {"hex and octal IPv4", "http://0x7f.0.0.010/", Host::Kind::Ipv4, "127.0.0.8", 0x7F000008},
      {"single number IPv4", "http://2130706433/", Host::Kind::Ipv4, "127.0.0.1", 0x7F000001},
      {"IPv6 compressed", "http://[0:0:0:0:0:0:0:1]/", Host::Kind::Ipv6, "[::1]", 0},
      {"IPv4-mapped IPv6", "http://[::ffff:127.0.0.1]/", Host::Kind::Ipv6, "[::ffff:7f00:1]", 0},
      {"opaque host keeps case", "sc://H%4fSt/", Host::Kind::Opaque, "H%4fSt", 0},
      {"empty host", "sc:///x", Host::Kind::Empty, "", 0},
      {"internationalised domain", "https://B\xC3\xBC" "cher.example/", Host::Kind::Domain, "xn--bcher-kva.example", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.ok()) << url.message();
    ASSERT_TRUE(url->host_record().has_value());
    const Host& host = *url->host_record();
    EXPECT_EQ(host.kind, c.kind);
    EXPECT_EQ(host.text, c.text);
    if (c.kind == Host::Kind::Ipv4) {
      EXPECT_EQ(host.ipv4, c.ipv4);
    }
  }
}

TEST(HostRecord, Ipv6PiecesAreMostSignificantFirst) {
  const auto url = parse("http://[1:2::ffff]/");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host_record()->ipv6, (std::array<std::uint16_t, 8>{1, 2, 0, 0, 0, 0, 0, 0xFFFF}));
}

TEST(HostRecord, DefaultPortIsDroppedAndOthersKept) {
  const auto implicit = parse("https://example.com:443/");
  ASSERT_TRUE(implicit.ok());
  EXPECT_FALSE(implicit->port_number().has_value());
  EXPECT_EQ(implicit->href(), "https://example.com/");
  const auto explicit_port = parse("https://example.com:0080/");
  ASSERT_TRUE(explicit_port.ok());
  EXPECT_EQ(explicit_port->port_number(), 80);
  EXPECT_EQ(explicit_port->origin(), "https://example.com:80");
}

}  // namespace
}  // namespace tellarine::url
