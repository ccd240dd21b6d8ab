// Opening the dictation endpoint against a real WebSocket server on loopback,
// over ws and over wss with throw-away certificates. What a misbehaving
// server gets is in hostile_backend_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "backend/backend.hpp"
#include "backend/connect.hpp"
#include "support/run_for.hpp"
#include "support/test_certificates.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::backend {
namespace {

using namespace std::chrono_literals;
using testing::HandshakeScript;
using testing::Opcode;
using testing::WsTestServer;

constexpr const char* NETWORK_MESSAGE = "Could not connect to Tellarine. Check the backend URL and network.";
constexpr const char* TLS_MESSAGE = "The secure connection to Tellarine failed. Check the backend URL and certificate.";

Backend make_backend(const std::string& origin, const std::string& password = "") {
  auto backend = Backend::create(origin, password);
  if (!backend.ok()) ADD_FAILURE() << origin << ": " << backend.message();
  return backend.value();
}

Result<Connection> open(const Backend& backend, std::chrono::milliseconds bound = 10s) {
  auto result = testing::run_for(connect(backend), bound);
  if (!result) return Failure{"connect did not finish in time"};
  return std::move(*result);
}

std::uint16_t unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(Connect, SendsExactlyTheStandardOpeningRequestPlusAuthorization) {
  struct Case {
    const char* name;
    const char* password;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {
      {"no password, no header", "", std::nullopt},
      {"password as Basic credentials", "secret", "Basic dGVsbGFyaW5lOnNlY3JldA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    auto connection = open(make_backend(server.origin(), c.password));
    ASSERT_TRUE(connection.ok()) << connection.message();
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    auto request = peer->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/api/dictation");
    std::vector<std::string> expected_names = {"host", "upgrade", "connection", "sec-websocket-key",
                                               "sec-websocket-version"};
    if (c.authorization) expected_names.push_back("authorization");
    std::vector<std::string> names;
    for (const auto& [name, value] : request->headers) {
      std::string lower;
      for (char ch : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
      names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(request->values("host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    EXPECT_EQ(request->values("sec-websocket-version"), std::vector<std::string>{"13"});
    if (c.authorization) {
      EXPECT_EQ(request->values("authorization"), std::vector<std::string>{*c.authorization});
    }
    EXPECT_FALSE(request->server_name) << "ws must not use TLS";
  }
}

TEST(Connect, CloseConnectionSendsOneEmptyCloseFrameAndEndsOnTheAnswer) {
  WsTestServer server;
  auto connection = open(make_backend(server.origin()));
  ASSERT_TRUE(connection.ok()) << connection.message();
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(testing::run_for(
      [](Connection c) -> boost::asio::awaitable<bool> {
        co_await close_connection(std::move(c));
        co_return true;
      }(std::move(connection).value()),
      5s));
  ASSERT_TRUE(peer->wait_closed());
  auto frames = peer->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, Opcode::Close);
  EXPECT_EQ(frames[0].payload, "");
}

TEST(Connect, NetworkFailuresGiveTheConnectMessage) {
  {
    SCOPED_TRACE("nothing listens on the port");
    auto connection = open(make_backend("http://127.0.0.1:" + std::to_string(unused_port())));
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.message(), NETWORK_MESSAGE);
  }
  {
    SCOPED_TRACE("the name does not resolve");
    auto connection = open(make_backend("https://tellarine-backend.invalid"));
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.message(), NETWORK_MESSAGE);
  }
}

TEST(Connect, HostThatCannotBeARequestTargetGivesTheRequestMessage) {
  // The URL Standard lets "{" through in a host; a request URI does not.
  auto backend = Backend::create("https://exa{mple.com", "");
  if (!backend.ok()) GTEST_SKIP() << "the origin rules refuse this host already: " << backend.message();
  auto connection = open(backend.value());
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.message(), "The backend WebSocket request could not be constructed.");
}

// wss against certificates made for this test run; the client trusts them
// through SSL_CERT_FILE, as it would trust a system certificate.
class SecureConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("SSL_CERT_FILE")) previous_ = previous;
    good_ = testing::TestCertificates::create(directory_.path(), {"localhost", "127.0.0.1"});
  }
  void TearDown() override {
    if (previous_) {
      setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  static void trust(const std::filesystem::path& authority) { setenv("SSL_CERT_FILE", authority.c_str(), 1); }

  testing::TemporaryDirectory directory_;
  std::optional<std::string> previous_;
  testing::TestCertificates good_;
};

TEST_F(SecureConnect, TrustedCertificateConnectsByNameWithServerNameAndByAddress) {
  trust(good_.authority);
  struct Case {
    const char* host;
    std::optional<std::string> server_name;
  };
  const Case cases[] = {{"localhost", "localhost"}, {"127.0.0.1", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    WsTestServer server(good_.server);
    auto connection = open(make_backend(server.origin(c.host), "secret"));
    ASSERT_TRUE(connection.ok()) << connection.message();
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    auto request = peer->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->server_name, c.server_name);
    EXPECT_EQ(request->values("authorization"), std::vector<std::string>{"Basic dGVsbGFyaW5lOnNlY3JldA=="});
  }
}

TEST_F(SecureConnect, PlainServerBehindWssGivesTheCertificateMessage) {
  trust(good_.authority);
  WsTestServer plain;
  auto connection = open(make_backend("https://localhost:" + std::to_string(plain.port())));
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.message(), TLS_MESSAGE);
}

}  // namespace
}  // namespace tellarine::backend
