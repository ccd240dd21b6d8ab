// A WebSocket server on loopback for tests, plain (ws) or over TLS (wss).
// Each test scripts how it answers the opening handshake, then drives every
// accepted connection by hand: it sees the request and every frame the client
// sent (with its opcode, so a stray Close frame shows), and it sends replies,
// pings, Binary, fragmented or oversized frames, stops reading, or closes or
// resets the TCP connection, whenever the test chooses.
//
// Usage:
//   WsTestServer server;
//   ... start the client against server.origin() ...
//   auto peer = server.next_peer();
//   ASSERT_TRUE(peer && peer->wait_for_frames(2));
//   peer->send_text(R"({"type":"final","text":"hi"})");
//
// The server runs on its own thread; every method may be called from any
// thread. Peers stay usable after the server is gone, but send nothing then.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tellarine::testing {

using namespace std::chrono_literals;

enum class Opcode : std::uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// One frame as received from the client, unmasked.
struct Frame {
  Opcode opcode;
  bool fin = true;
  bool masked = true;
  std::string payload;  // the bytes, not necessarily text
  // When the server's reading thread had the whole frame.
  std::chrono::steady_clock::time_point received_at{};
};

// How the server answers the opening handshake of the connections it
// accepts from then on.
struct HandshakeScript {
  // 101 accepts the upgrade; any other status declines it.
  unsigned status = 101;
  // Extra header lines of the answer, such as Location for a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  // A 101 answer whose Sec-WebSocket-Accept does not match the key.
  bool wrong_accept_key = false;
  // Accept the TCP connection (and the TLS handshake) but never answer.
  bool never_answer = false;
  // Answer a Close frame from the client with an empty Close frame and end
  // the TCP connection. When false, the server never closes a connection of
  // its own accord (a backend that ignores the client's Close).
  bool answer_close = true;
  // Wait this long after reading the request before answering it.
  std::chrono::milliseconds answer_delay{0};
  // A declining answer carries a body without Content-Length and the server
  // keeps the connection open, so the body has no end.
  bool refusal_without_length = false;
};

// The opening request as the server read it.
struct RecordedRequest {
  std::string method;
  std::string target;
  // In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The TLS server name the client sent, if any.
  std::optional<std::string> server_name;

  // The values of every header of that name (case-insensitive).
  std::vector<std::string> values(std::string_view name) const;
};

// PEM files of a server certificate chain and its key.
struct TlsFiles {
  std::filesystem::path certificate_chain;
  std::filesystem::path private_key;
};

class ServerPeer {
 public:
  struct State;
  explicit ServerPeer(std::shared_ptr<State> state);
  ServerPeer(const ServerPeer&) = delete;
  ServerPeer& operator=(const ServerPeer&) = delete;

  // The request, once it has been read (within `timeout`).
  std::optional<RecordedRequest> request(std::chrono::milliseconds timeout = 5s) const;
  std::vector<Frame> frames() const;
  // Waits until `done(frames)` holds; false when `timeout` passed first.
  bool wait_for(const std::function<bool(const std::vector<Frame>&)>& done,
                std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  // Waits until the client has ended the TCP connection (end of stream or
  // a reset); false when `timeout` passed first.
  bool wait_closed(std::chrono::milliseconds timeout = 5s) const;
  bool closed() const;

  // Queued in order and written by the server's thread; return at once.
  void send_text(std::string text);
  void send_binary(std::string bytes);
  void send_ping(std::string payload = {});
  void send_close();
  void send_frame(Opcode opcode, std::string payload, bool fin = true);
  // Ends the TCP connection without a Close frame (and without TLS close).
  void close_tcp();
  // Ends the TCP connection with a reset (RST), after what was queued before.
  void reset_tcp();
  // Stops reading from the client: what it sends from now on stays in the
  // buffers (a read already under way may still take one more piece), and
  // the client's own end of the connection goes unnoticed: `closed()` turns
  // true only after `close_tcp` or `reset_tcp`.
  void stop_reading();

 private:
  std::shared_ptr<State> state_;
};

class WsTestServer {
 public:
  // Listens on 127.0.0.1 on a free port; wss when `tls` is given.
  explicit WsTestServer(std::optional<TlsFiles> tls = std::nullopt);
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;
  // Closes every connection and stops the server's thread.
  ~WsTestServer();

  std::uint16_t port() const;
  // "http://host:port" or "https://host:port", the form a Backend is made from.
  std::string origin(std::string_view host = "127.0.0.1") const;

  void set_handshake(HandshakeScript script);

  // The next accepted connection, in order of acceptance; nullptr when none
  // came within `timeout`.
  std::shared_ptr<ServerPeer> next_peer(std::chrono::milliseconds timeout = 5s);
  std::size_t accepted() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;  // runs the core's context
};

}  // namespace tellarine::testing
