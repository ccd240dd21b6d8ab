// The URL parser on arbitrary input: nothing it accepts may fail to parse back
// from its own serialisation, or parse back to a different record. Input: the
// URL, or a base URL, a NUL byte and a URL relative to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "broken.hpp"
#include "url/url.hpp"

namespace {

using tellarine::fuzz::broken;
using tellarine::url::Url;

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  auto again = tellarine::url::parse(href);
  if (!again.ok()) broken("the serialisation does not parse", href);
  if (!(*again == url)) broken("the serialisation parses to another record", href);
  if (again->href() != href) broken("the serialisation changes when parsed again", href);
  // Every getter on every accepted URL, for the sanitizers' sake.
  const std::string parts = url.protocol() + url.host() + url.hostname() + url.port() + url.pathname() +
                            url.search() + url.hash() + url.origin();
  if (url.origin() != again->origin()) broken("the origin changes when parsed again", href);
  (void)parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto separator = input.find('\0');
  if (separator == std::string_view::npos) {
    if (auto url = tellarine::url::parse(input); url.ok()) check_round_trip(*url);
    return 0;
  }
  auto base = tellarine::url::parse(input.substr(0, separator));
  if (!base.ok()) return 0;
  check_round_trip(*base);
  if (auto url = tellarine::url::parse(input.substr(separator + 1), &*base); url.ok()) check_round_trip(*url);
  return 0;
}
