// Validation of the backend origin typed into the window, and the
// authorization header value made from the demo password.
#include "backend/backend.hpp"

#include <openssl/evp.h>

#include "common/unicode.hpp"
#include "url/url.hpp"

namespace tellarine::backend {
namespace {

constexpr const char* kEnterUrl = "Enter the Tellarine backend URL.";
constexpr const char* kEnterOrigin = "Enter the backend origin, including the scheme and optional port.";
constexpr const char* kUseHttps = "Use HTTPS for the backend or HTTP for local development.";

// RFC 4648 Base64 with the standard alphabet and padding, without line breaks.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // room for the terminating NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool is_origin_shape(const url::Url& origin) {
  return origin.host_record().has_value() && origin.username().empty() && origin.password().empty() &&
         !origin.has_opaque_path() && origin.pathname() == "/" && !origin.has_query() && !origin.has_fragment();
}

// Only names of this machine qualify: "localhost" itself (not a sub-domain,
// not with a trailing dot), the IPv4 loopback block and the IPv6 loopback.
bool is_local_host(const url::Host& host) {
  switch (host.kind) {
    case url::Host::Kind::Domain:
      return host.text == "localhost";
    case url::Host::Kind::Ipv4:
      return (host.ipv4 >> 24) == 127;
    case url::Host::Kind::Ipv6:
      return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

}  // namespace

Result<Backend> Backend::create(std::string_view origin, std::string_view password) {
  const auto parsed = url::parse(unicode::trim_white_space(origin));
  if (!parsed.ok()) return Failure{kEnterUrl};
  const url::Url& url = parsed.value();
  if (!is_origin_shape(url)) return Failure{kEnterOrigin};
  const auto& host = *url.host_record();
  const bool secure = url.scheme() == "https";
  if (!secure && !(url.scheme() == "http" && is_local_host(host))) return Failure{kUseHttps};

  Backend backend;
  backend.href_ = url.href();
  backend.origin_ = backend.href_.substr(0, backend.href_.size() - 1);
  backend.secure_ = secure;
  backend.host_ = host.kind == url::Host::Kind::Ipv6 ? host.text.substr(1, host.text.size() - 2) : host.text;
  backend.port_ = url.port_number().value_or(secure ? 443 : 80);
  if (!password.empty()) {
    std::string credentials = "tellarine:";
    credentials += password;
    backend.authorization_.emplace("Basic " + base64(credentials));
  }
  return backend;
}

}  // namespace tellarine::backend
