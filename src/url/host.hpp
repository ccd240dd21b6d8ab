// The URL Standard's host parser and the serialisers of IPv4 and IPv6 addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tellarine::url {

// Parses a host as the URL Standard's host parser does. `is_opaque` is true for
// the hosts of non-special schemes. Absent on failure.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with UTS #46 non-transitional processing (CheckHyphens off,
// CheckBidi and CheckJoiners on, STD3 rules and DNS lengths not enforced).
std::optional<std::string> domain_to_ascii(std::string_view domain);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace tellarine::url
