// Validation of the backend origin and the credentials made from the password.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

#include "backend/backend.hpp"

namespace tellarine::backend {
namespace {

// The secret must not reach a stream, a string or a message by accident.
template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };
static_assert(Streamable<std::string>);
static_assert(!Streamable<Sensitive<std::string>>);
static_assert(!Streamable<std::optional<Sensitive<std::string>>>);
static_assert(!std::is_convertible_v<Sensitive<std::string>, std::string>);
static_assert(!std::is_convertible_v<std::string, Sensitive<std::string>>);

const std::string kEnterUrl = "Enter the Tellarine backend URL.";
const std::string kEnterOrigin = "Enter the backend origin, including the scheme and optional port.";
const std::string kUseHttps = "Use HTTPS for the backend or HTTP for local development.";

struct Accepted {
  const char* name;
  std::string input;
  std::string origin;
  bool secure;
  std::string host;
  std::uint16_t port;
};

TEST(BackendCreate, AcceptsOrigins) {
  const Accepted cases[] = {
      {"https host", "https://dictate.example.com", "https://dictate.example.com", true, "dictate.example.com", 443},
      {"final slash", "https://dictate.example.com/", "https://dictate.example.com", true, "dictate.example.com", 443},
      {"upper case", "HTTPS://Dictate.EXAMPLE.com", "https://dictate.example.com", true, "dictate.example.com", 443},
      {"default port dropped", "https://example.com:443", "https://example.com", true, "example.com", 443},
      {"other port kept", "https://example.com:8443/", "https://example.com:8443", true, "example.com", 8443},
      {"port 80 on https kept", "https://example.com:80", "https://example.com:80", true, "example.com", 80},
      {"white space trimmed", "\t\n \xC2\xA0\xE3\x80\x80https://example.com\xE2\x80\xA8\xC2\x85 \r",
       "https://example.com", true, "example.com", 443},
      {"internationalised name", "https://B\xC3\xBC" "cher.example", "https://xn--bcher-kva.example", true,
       "xn--bcher-kva.example", 443},
      {"https on a local host", "https://localhost:8443", "https://localhost:8443", true, "localhost", 8443},
      {"http localhost", "http://localhost:8080", "http://localhost:8080", false, "localhost", 8080},
      {"http localhost in capitals", "http://LOCALHOST", "http://localhost", false, "localhost", 80},
      {"http default port dropped", "http://127.0.0.1:80/", "http://127.0.0.1", false, "127.0.0.1", 80},
      {"http loopback block", "http://127.255.3.4:9000", "http://127.255.3.4:9000", false, "127.255.3.4", 9000},
      {"http short IPv4", "http://127.1:8080", "http://127.0.0.1:8080", false, "127.0.0.1", 8080},
      {"http hex IPv4", "http://0x7f000001", "http://127.0.0.1", false, "127.0.0.1", 80},
      {"http octal IPv4", "http://0177.0.0.1", "http://127.0.0.1", false, "127.0.0.1", 80},
      {"http IPv6 loopback", "http://[::1]:8080", "http://[::1]:8080", false, "::1", 8080},
      {"http IPv6 loopback in full", "http://[0:0:0:0:0:0:0:1]", "http://[::1]", false, "::1", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto backend = Backend::create(c.input, "");
    ASSERT_TRUE(backend.ok()) << backend.message();
    EXPECT_EQ(backend->origin(), c.origin);
    EXPECT_EQ(backend->href(), c.origin + "/");
    EXPECT_EQ(backend->secure(), c.secure);
    EXPECT_EQ(backend->host(), c.host);
    EXPECT_EQ(backend->port(), c.port);
    EXPECT_FALSE(backend->authorization().has_value());
  }
}

struct Refused {
  const char* name;
  std::string input;
  std::string message;
};

TEST(BackendCreate, RefusesWithTheMessageOfTheFirstFailingStep) {
  const Refused cases[] = {
      {"empty", "", kEnterUrl},
      {"white space only", " \t\xE3\x80\x80\xC2\xA0", kEnterUrl},
      {"bare host", "dictate.example.com", kEnterUrl},
      {"IPv4 with port and no scheme", "127.0.0.1:8080", kEnterUrl},
      {"relative path", "/api", kEnterUrl},
      {"invalid port", "https://example.com:99999", kEnterUrl},
      {"invalid host", "https://exa mple.com", kEnterUrl},
      {"invalid IPv4", "http://127.0.0.256", kEnterUrl},
      {"scheme without host", "https://", kEnterUrl},
      {"host and port read as a scheme", "localhost:8080", kEnterOrigin},
      {"further path", "https://example.com/api", kEnterOrigin},
      {"second slash", "https://example.com//", kEnterOrigin},
      {"empty query", "https://example.com?", kEnterOrigin},
      {"query", "https://example.com/?a=1", kEnterOrigin},
      {"empty fragment", "https://example.com#", kEnterOrigin},
      {"user name", "https://user@example.com", kEnterOrigin},
      {"password only", "https://:pw@example.com", kEnterOrigin},
      {"opaque path", "mailto:someone@example.com", kEnterOrigin},
      {"no host, non-special", "sc:/", kEnterOrigin},
      {"shape before scheme", "ws://localhost/api", kEnterOrigin},
      {"http on a public host", "http://example.com", kUseHttps},
      {"http on a private address", "http://192.168.1.10:8080", kUseHttps},
      {"localhost with a trailing dot", "http://localhost.", kUseHttps},
      {"sub-domain of localhost", "http://api.localhost", kUseHttps},
      {"name that begins with localhost", "http://localhost.example.com", kUseHttps},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]", kUseHttps},
      {"other IPv6", "http://[::2]", kUseHttps},
      {"address next to the loopback block", "http://128.0.0.1", kUseHttps},
      {"ws", "ws://localhost:8080", kUseHttps},
      {"wss", "wss://dictate.example.com", kUseHttps},
      {"ftp", "ftp://example.com", kUseHttps},
      {"file", "file:///", kUseHttps},
      {"non-special scheme with host", "foo://example.com/", kUseHttps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto backend = Backend::create(c.input, "secret");
    ASSERT_FALSE(backend.ok()) << "accepted as " << backend->origin();
    EXPECT_EQ(backend.message(), c.message);
  }
}

TEST(BackendCreate, AuthorizationFromThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {" ", "Basic dGVsbGFyaW5lOiA="},
      {"secret", "Basic dGVsbGFyaW5lOnNlY3JldA=="},
      {"x", "Basic dGVsbGFyaW5lOng="},
      {"xy", "Basic dGVsbGFyaW5lOnh5"},
      {"xyz", "Basic dGVsbGFyaW5lOnh5eg=="},
      {"a:b:c", "Basic dGVsbGFyaW5lOmE6Yjpj"},
      {"p\xC3\xA4ss w\xC3\xB6rd \xE2\x9C\x93", "Basic dGVsbGFyaW5lOnDDpHNzIHfDtnJkIOKckw=="},
  };
  for (const auto& [password, header] : cases) {
    SCOPED_TRACE(header);
    const auto backend = Backend::create("https://example.com", password);
    ASSERT_TRUE(backend.ok());
    ASSERT_TRUE(backend->authorization().has_value());
    EXPECT_EQ(backend->authorization()->expose(), header);
  }
}

TEST(BackendCreate, EmptyPasswordGivesNoAuthorization) {
  const auto backend = Backend::create("https://example.com", "");
  ASSERT_TRUE(backend.ok());
  EXPECT_FALSE(backend->authorization().has_value());
}

TEST(BackendCreate, PasswordIsNotValidatedWhenTheOriginFails) {
  const auto backend = Backend::create("http://example.com", "secret");
  ASSERT_FALSE(backend.ok());
  EXPECT_EQ(backend.message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tellarine::backend
