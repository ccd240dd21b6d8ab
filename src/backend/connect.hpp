// The WebSocket connection to a backend's dictation endpoint: opening it
// within one time limit, the messages for every way that can fail, and the
// frame-level operations the dictation exchange and the probe need.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "backend/backend.hpp"
#include "common/result.hpp"

namespace tellarine::backend {

// Over name resolution, TCP connect, TLS and the opening handshake together.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{5};

// Settings of every connection.
inline constexpr std::size_t MAX_INCOMING_MESSAGE_BYTES = 262144;
inline constexpr std::size_t READ_BUFFER_BYTES = 131072;
inline constexpr std::size_t WRITE_BUFFER_BYTES = 131072;

inline constexpr std::string_view DICTATION_PATH = "/api/dictation";

// How an attempt failed, for `connect_error`.
struct ConnectFailure {
  boost::system::error_code error;
  // The failure happened in the TLS layer (its handshake included).
  bool tls = false;
  // The HTTP status of an answer that declined the upgrade.
  std::optional<unsigned> http_status;
};

// The user-facing message for a failed attempt.
std::string connect_error(const ConnectFailure& failure);

// What one read from the connection gave.
struct Incoming {
  boost::system::error_code error;  // set for Close, end of stream and read failures
  bool text = false;                // Text (true) or Binary (false) message
  std::string payload;
};

// One open WebSocket connection, plain or over TLS. Move-only.
//
// Its operations must run on `executor()` (a strand); at most one read and
// one write may be outstanding at a time, and the two may overlap. Pings
// are answered while a read is outstanding. The connection itself never
// sends a Close frame: only `close_connection` does.
class Connection {
 public:
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the socket without a closing handshake.
  ~Connection();

  // The strand of the connection; not after the value was moved from.
  boost::asio::any_io_executor executor() const;

  // Each sends one whole frame and completes once it is written out.
  boost::asio::awaitable<boost::system::error_code> send_text(std::string_view text);
  boost::asio::awaitable<boost::system::error_code> send_binary(std::span<const std::uint8_t> bytes);

  // The next Text or Binary message; Pings and Pongs are skipped.
  boost::asio::awaitable<Incoming> receive();

  // Closes the TCP connection at once, without a closing handshake; pending
  // operations end with an error. On `executor()`.
  void drop();

  // Made by `connect` only.
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);

 private:
  friend boost::asio::awaitable<void> close_connection(Connection connection);
  std::unique_ptr<Impl> impl_;
};

// Opens the dictation endpoint of `backend`: one attempt, ended after
// CONNECT_TIMEOUT. Fails with the request, time-out or `connect_error` message.
boost::asio::awaitable<Result<Connection>> connect(const Backend& backend);

// Sends an empty Close frame and returns once it is written out, without
// waiting for the peer's answer; the socket closes as it returns. Not
// bounded: the caller bounds it (a dropped wait closes the socket too).
boost::asio::awaitable<void> close_connection(Connection connection);

}  // namespace tellarine::backend
