// A URL parser and serialiser that follows the WHATWG URL Standard: the basic
// URL parser (without state override), the host parser with IDNA, IPv4 and
// IPv6, the standard's serialisation, its getters and the origin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace tellarine::url {

// A parsed host. `text` holds the serialisation of every kind: the ASCII
// domain, the opaque host, "" for the empty host, dotted decimal for IPv4 and
// the compressed form in brackets for IPv6.
struct Host {
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };

  Kind kind = Kind::Empty;
  std::string text;
  std::uint32_t ipv4 = 0;                 // only for Kind::Ipv4
  std::array<std::uint16_t, 8> ipv6{};    // only for Kind::Ipv6, most significant piece first

  friend bool operator==(const Host&, const Host&) = default;
};

// A URL record. Pure value; any thread.
class Url {
 public:
  // The scheme in lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::optional<Host>& host_record() const { return host_; }
  // The port as written, absent when it was missing or equal to the scheme's default.
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The scheme's default port (ftp, http, https, ws, wss), absent for the others.
  std::optional<std::uint16_t> default_port() const;
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
  bool has_query() const { return query_.has_value(); }
  bool has_fragment() const { return fragment_.has_value(); }

  // The standard's serialisation, and its getters in the form a browser's URL object gives them.
  std::string href() const;
  std::string protocol() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  // The serialised origin: "scheme://host[:port]" for http, https, ws, wss and
  // ftp (and for a blob URL wrapping one of http or https), "null" otherwise.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  // A list of segments, or the opaque path of a URL such as "mailto:x".
  std::variant<std::vector<std::string>, std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` (UTF-8) against an optional base URL. Fails with a short
// description of the first fatal violation of the standard.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace tellarine::url
