// Opening the dictation endpoint over ws or wss, with one deadline over the
// whole attempt, and the frame operations of an open connection.
#include "backend/connect.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <utility>
#include <variant>

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "backend/connect_close_gate.hpp"
#include "backend/refusal_cut.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/wait.hpp"

namespace tellarine::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using Tcp = asio::ip::tcp;

namespace {

constexpr std::string_view REQUEST_MESSAGE = "The backend WebSocket request could not be constructed.";
constexpr std::string_view TIMEOUT_MESSAGE = "Connecting to Tellarine timed out. Check the backend URL and network.";
constexpr std::string_view NETWORK_MESSAGE = "Could not connect to Tellarine. Check the backend URL and network.";
constexpr std::string_view TLS_MESSAGE =
    "The secure connection to Tellarine failed. Check the backend URL and certificate.";

// The longest request URI we hand to a server; longer ones are refused by
// common WebSocket clients and servers alike.
constexpr std::size_t MAX_REQUEST_URI = 65534;

using PlainStream = websocket::stream<detail::CloseGate<detail::RefusalCut<Tcp::socket>>>;
using TlsStream = websocket::stream<detail::CloseGate<detail::RefusalCut<asio::ssl::stream<Tcp::socket>>>>;

// What the opening request is built from.
struct Target {
  std::string host_header;  // host[:port] as in the origin, IPv6 in brackets
  std::string host;         // for resolution, SNI and the certificate check
  std::uint16_t port = 0;
  bool secure = false;
};

bool allowed_in_authority(char c) {
  // RFC 3986 authority: unreserved, sub-delims, percent-encoding, the port's
  // colon and the brackets of an IPv6 literal.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=%:[]").find(c) != std::string_view::npos;
}

std::optional<Target> make_target(const Backend& backend) {
  std::string_view origin = backend.origin();
  auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = origin.substr(scheme_end + 3);
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  if (authority.empty() || backend.host().empty()) return std::nullopt;
  for (char c : authority) {
    if (!allowed_in_authority(c)) return std::nullopt;
  }
  std::size_t uri_length = std::string_view("wss://").size() + authority.size() + DICTATION_PATH.size();
  if (uri_length > MAX_REQUEST_URI) return std::nullopt;
  return Target{std::string(authority), backend.host(), backend.port(), backend.secure()};
}

bool is_ip_literal(const std::string& host) {
  error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

bool is_tls_error(const error_code& error) {
  return error.category() == asio::error::get_ssl_category();
}

template <class Stream>
auto& lowest_socket(Stream& stream) {
  return beast::get_lowest_layer(stream);
}

}  // namespace

struct Connection::Impl {
  explicit Impl(asio::strand<asio::any_io_executor> strand) : strand(std::move(strand)) {}

  asio::strand<asio::any_io_executor> strand;
  // Outlives the TLS stream that refers to it.
  std::shared_ptr<asio::ssl::context> tls_context;
  std::variant<std::monostate, PlainStream, TlsStream> stream;

  template <class F>
  decltype(auto) visit(F&& f) {
    if (auto* plain = std::get_if<PlainStream>(&stream)) return f(*plain);
    return f(std::get<TlsStream>(stream));
  }

  void close_socket() {
    if (std::holds_alternative<std::monostate>(stream)) return;
    visit([](auto& ws) {
      error_code ignored;
      lowest_socket(ws).close(ignored);
    });
  }
};

std::string connect_error(const ConnectFailure& failure) {
  if (failure.tls || is_tls_error(failure.error)) return std::string(TLS_MESSAGE);
  if (failure.error == websocket::error::upgrade_declined && failure.http_status) {
    switch (*failure.http_status) {
      case 401:
        return "Tellarine rejected the demo password.";
      case 403:
        return "The Tellarine backend refused this connection.";
      default:
        return "Tellarine returned HTTP " + std::to_string(*failure.http_status) +
               ". Check the backend URL and try again.";
    }
  }
  return std::string(NETWORK_MESSAGE);
}

// ---------------------------------------------------------------------------
// An open connection.

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

asio::any_io_executor Connection::executor() const { return impl_->strand; }

namespace {

template <class Stream>
asio::awaitable<error_code> write_frame(Stream& ws, bool text, asio::const_buffer bytes) {
  ws.text(text);
  auto [error, written] = co_await ws.async_write(bytes, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

template <class Stream>
asio::awaitable<Incoming> read_message(Stream& ws) {
  beast::flat_buffer buffer;
  buffer.reserve(READ_BUFFER_BYTES);
  auto [error, read] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  Incoming incoming;
  incoming.error = error;
  if (!error) {
    incoming.text = ws.got_text();
    incoming.payload = beast::buffers_to_string(buffer.data());
  }
  co_return incoming;
}

}  // namespace

asio::awaitable<error_code> Connection::send_text(std::string_view text) {
  co_return co_await impl_->visit([&](auto& ws) { return write_frame(ws, true, asio::buffer(text)); });
}

asio::awaitable<error_code> Connection::send_binary(std::span<const std::uint8_t> bytes) {
  co_return co_await impl_->visit([&](auto& ws) { return write_frame(ws, false, asio::buffer(bytes.data(), bytes.size())); });
}

asio::awaitable<Incoming> Connection::receive() {
  co_return co_await impl_->visit([](auto& ws) { return read_message(ws); });
}

void Connection::drop() { impl_->close_socket(); }

namespace {

asio::awaitable<void> close_on_strand(std::shared_ptr<Connection::Impl> impl) {
  // A dropped wait must not leave the socket open behind it.
  struct CloseOnExit {
    Connection::Impl& impl;
    ~CloseOnExit() { impl.close_socket(); }
  } close_on_exit{*impl};
  co_await impl->visit([](auto& ws) -> asio::awaitable<void> {
    auto& gate = ws.next_layer();
    gate.open_for_close();
    // An empty Close frame (no status code, no reason), masked as every
    // client frame must be. It is written below the WebSocket layer because
    // the probe awaits no answer: once the frame is out, the socket goes.
    std::array<std::uint8_t, 6> frame{0x88, 0x80, 0, 0, 0, 0};
    if (RAND_bytes(frame.data() + 2, 4) != 1) co_return;
    (void)co_await asio::async_write(gate, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  });
}

}  // namespace

asio::awaitable<void> close_connection(Connection connection) {
  std::shared_ptr<Connection::Impl> impl(std::move(connection.impl_));
  auto strand = impl->strand;
  co_await asio::co_spawn(strand, close_on_strand(std::move(impl)), asio::use_awaitable);
}

// ---------------------------------------------------------------------------
// The attempt.

namespace {

struct Attempt {
  explicit Attempt(asio::strand<asio::any_io_executor> strand)
      : strand(strand), resolver(strand), impl(std::make_unique<Connection::Impl>(strand)) {}

  asio::strand<asio::any_io_executor> strand;
  Tcp::resolver resolver;
  std::unique_ptr<Connection::Impl> impl;  // until the connection is handed over
  asio::cancellation_signal signal;        // on the strand only
};

template <class Stream>
void apply_settings(Stream& ws, const std::optional<Sensitive<std::string>>& authorization) {
  ws.read_message_max(MAX_INCOMING_MESSAGE_BYTES);  // a frame can be no larger than its message
  ws.write_buffer_bytes(WRITE_BUFFER_BYTES);
  ws.auto_fragment(false);  // one frame per message, whatever its size
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  if (authorization) {
    ws.set_option(websocket::stream_base::decorator(
        [value = authorization->expose()](websocket::request_type& request) {
          request.set(beast::http::field::authorization, value);
        }));
  }
}

template <class Stream>
asio::awaitable<std::optional<ConnectFailure>> open_websocket(
    Stream& ws, const Target& target, std::optional<Sensitive<std::string>> authorization) {
  apply_settings(ws, authorization);
  websocket::response_type response;
  auto [error] = co_await ws.async_handshake(response, target.host_header, DICTATION_PATH,
                                             asio::as_tuple(asio::use_awaitable));
  // The decorator holds a copy of the secret; it has no further use.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  if (!error) {
    // RFC 6455 §4.1: the client fails a connection whose answer names an
    // extension or a subprotocol it did not ask for (it asked for none).
    if (response.count(beast::http::field::sec_websocket_extensions) > 0 ||
        response.count(beast::http::field::sec_websocket_protocol) > 0) {
      co_return ConnectFailure{make_error_code(boost::system::errc::protocol_error)};
    }
    ws.next_layer().start_frames();
    co_return std::nullopt;
  }
  ConnectFailure failure{error};
  if (error == websocket::error::upgrade_declined) {
    failure.http_status = response.result_int();
  } else if (auto status = ws.next_layer().next_layer().ended_refusal()) {
    // The refusal's body was cut short on purpose; its status decides.
    failure = ConnectFailure{websocket::error::upgrade_declined, false, status};
  }
  co_return failure;
}

asio::awaitable<std::optional<ConnectFailure>> establish(std::shared_ptr<Attempt> attempt, Target target,
                                                          std::optional<Sensitive<std::string>> authorization) {
  auto [resolve_error, endpoints] = co_await attempt->resolver.async_resolve(
      target.host, std::to_string(target.port), Tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return ConnectFailure{resolve_error};

  auto& impl = *attempt->impl;
  if (target.secure) {
    impl.tls_context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // The system's trust store (SSL_CERT_FILE and SSL_CERT_DIR apply).
    error_code trust_error;
    impl.tls_context->set_default_verify_paths(trust_error);
    impl.tls_context->set_verify_mode(asio::ssl::verify_peer, trust_error);
    impl.stream.emplace<TlsStream>(attempt->strand, *impl.tls_context);
  } else {
    impl.stream.emplace<PlainStream>(attempt->strand);
  }

  std::optional<ConnectFailure> failure;
  co_await impl.visit([&](auto& ws) -> asio::awaitable<void> {
    auto& socket = lowest_socket(ws);
    auto [connect_error_code, endpoint] =
        co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    if (connect_error_code) {
      failure = ConnectFailure{connect_error_code};
      co_return;
    }
    error_code ignored;
    socket.set_option(Tcp::no_delay(true), ignored);

    if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsStream>) {
      auto& tls = ws.next_layer().next_layer().next_layer();
      SSL* ssl = tls.native_handle();
      bool ip = is_ip_literal(target.host);
      // SNI carries host names only (RFC 6066 §3); the certificate check
      // covers both names and addresses.
      if (!ip) SSL_set_tlsext_host_name(ssl, target.host.c_str());
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      int checked = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
      if (checked != 1) {
        failure = ConnectFailure{asio::error::invalid_argument, true};
        co_return;
      }
      auto [tls_error] =
          co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      if (tls_error) {
        failure = ConnectFailure{tls_error, true};
        co_return;
      }
    }
    failure = co_await open_websocket(ws, target, std::move(authorization));
  });
  co_return failure;
}

asio::awaitable<void> run_attempt(std::shared_ptr<Attempt> attempt, Target target,
                                  std::optional<Sensitive<std::string>> authorization,
                                  runtime::OneshotSender<Result<Connection>> done) {
  auto failure = co_await establish(attempt, std::move(target), std::move(authorization));
  if (failure) {
    attempt->impl->close_socket();
    done.send(Failure{connect_error(*failure)});
    co_return;
  }
  done.send(Connection(std::move(attempt->impl)));
}

// Abandons an attempt that is still under way when the wait for it ends:
// the partial connection is closed and the attempt's coroutine ends.
class AbandonOnExit {
 public:
  explicit AbandonOnExit(std::shared_ptr<Attempt> attempt) : attempt_(std::move(attempt)) {}
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;
  ~AbandonOnExit() {
    auto attempt = std::move(attempt_);
    asio::post(attempt->strand, [attempt] {
      attempt->resolver.cancel();
      if (attempt->impl) attempt->impl->close_socket();
      attempt->signal.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  std::shared_ptr<Attempt> attempt_;
};

}  // namespace

asio::awaitable<Result<Connection>> connect(const Backend& backend) {
  auto target = make_target(backend);
  if (!target) co_return Failure{std::string(REQUEST_MESSAGE)};
  std::optional<Sensitive<std::string>> authorization = backend.authorization();

  auto clock = runtime::system_clock();
  runtime::Deadline deadline(clock, clock->now() + CONNECT_TIMEOUT);
  auto attempt = std::make_shared<Attempt>(asio::make_strand(co_await asio::this_coro::executor));
  auto [done_tx, done_rx] = runtime::oneshot<Result<Connection>>();
  asio::co_spawn(attempt->strand, run_attempt(attempt, std::move(*target), std::move(authorization), std::move(done_tx)),
                 asio::bind_cancellation_slot(attempt->signal.slot(), [](std::exception_ptr) {
                   // Only the abandonment below can end the attempt early, and
                   // then nobody waits for its result.
                 }));
  AbandonOnExit abandon_on_exit(attempt);

  if (co_await runtime::first_ready(done_rx, deadline) == 1) co_return Failure{std::string(TIMEOUT_MESSAGE)};
  auto result = done_rx.take();
  if (!result) co_return Failure{std::string(NETWORK_MESSAGE)};
  co_return std::move(*result);
}

}  // namespace tellarine::backend
