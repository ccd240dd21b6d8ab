// The loopback WebSocket server for tests: Beast reads the opening request,
// and the frames are read and written by hand so that every frame the client
// sends is recorded exactly as it came, Close frames included.
#include "support/ws_test_server.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>

namespace tellarine::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using Tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string accept_key(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha1(), nullptr);
  std::string encoded(4 * ((digest_size + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(digest_size));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::string encode_frame(Opcode opcode, std::string_view payload, bool fin) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
  std::size_t size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xffff) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xff));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  frame.append(payload);
  return frame;
}

// Takes one whole frame off the front of `bytes`, if it holds one.
std::optional<Frame> take_frame(std::string& bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (bytes.size() < 2) return std::nullopt;
  std::size_t length_code = byte(1) & 0x7f;
  bool masked = (byte(1) & 0x80) != 0;
  std::size_t header = 2 + (length_code == 126 ? 2 : length_code == 127 ? 8 : 0);
  if (bytes.size() < header) return std::nullopt;
  std::uint64_t length = length_code;
  if (length_code >= 126) {
    length = 0;
    for (std::size_t i = 2; i < header; ++i) length = (length << 8) | byte(i);
  }
  std::size_t mask_at = header;
  if (masked) header += 4;
  if (bytes.size() < header + length) return std::nullopt;
  Frame frame{static_cast<Opcode>(byte(0) & 0x0f), (byte(0) & 0x80) != 0, masked,
              bytes.substr(header, static_cast<std::size_t>(length))};
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= bytes[mask_at + i % 4];
  }
  bytes.erase(0, header + static_cast<std::size_t>(length));
  return frame;
}

struct Action {
  enum class Kind { Write, CloseTcp, ResetTcp } kind;
  std::string bytes;
};

}  // namespace

// ---------------------------------------------------------------------------

struct WsTestServer::Core : std::enable_shared_from_this<WsTestServer::Core> {
  explicit Core(std::optional<TlsFiles> tls_files) {
    if (tls_files) {
      tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls->use_certificate_chain_file(tls_files->certificate_chain.string());
      tls->use_private_key_file(tls_files->private_key.string(), asio::ssl::context::pem);
    }
    acceptor.open(Tcp::v4());
    acceptor.set_option(Tcp::acceptor::reuse_address(true));
    acceptor.bind(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
  }

  asio::awaitable<void> accept_loop();

  std::unique_ptr<asio::ssl::context> tls;  // outlives the streams in `io`
  asio::io_context io;
  Tcp::acceptor acceptor{io};
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  HandshakeScript script;
  std::deque<std::shared_ptr<ServerPeer>> pending;
  std::size_t accepted = 0;
};

struct ServerPeer::State : std::enable_shared_from_this<ServerPeer::State> {
  std::weak_ptr<WsTestServer::Core> core;
  // The server's own context, for work started on its thread (which runs
  // only while the core lives, so the work needs no hold on it).
  asio::io_context* io = nullptr;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::optional<std::string> server_name;
  std::optional<RecordedRequest> request;
  std::vector<Frame> frames;
  bool closed = false;

  // On the server's thread only.
  std::function<asio::awaitable<bool>(const Action&)> perform;
  std::deque<Action> queue;
  bool writing = false;
  bool upgraded = false;
  bool reading_stopped = false;
  // Resumes a frame loop that stopped reading, once the connection ended.
  std::function<void()> resume_reader;

  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  void mark_closed() {
    update([&] { closed = true; });
  }

  void post(Action action) {
    auto server = core.lock();
    if (!server) return;
    asio::post(server->io, [state = shared_from_this(), action = std::move(action)]() mutable {
      state->enqueue(std::move(action));
    });
  }

  // On the server's thread only.
  void enqueue(Action action) {
    queue.push_back(std::move(action));
    kick();
  }

  // Frames wait for the handshake answer; closing the TCP connection does not.
  void kick() {
    if (writing || !perform || queue.empty()) return;
    if (!upgraded && queue.front().kind == Action::Kind::Write) return;
    writing = true;
    asio::co_spawn(*io, drain(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drain(std::shared_ptr<State> state) {
    while (!state->queue.empty() && (state->upgraded || state->queue.front().kind != Action::Kind::Write)) {
      Action action = std::move(state->queue.front());
      state->queue.pop_front();
      if (!co_await state->perform(action)) {
        state->queue.clear();
        if (state->resume_reader) state->resume_reader();
        break;
      }
    }
    state->writing = false;
  }
};

namespace {

template <class Stream>
asio::awaitable<void> read_until_closed(Stream& stream, ServerPeer::State& state) {
  char sink[4096];
  for (;;) {
    auto [error, read] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (error) break;
  }
  state.mark_closed();
}

std::string handshake_answer(const HandshakeScript& script, std::string_view key) {
  std::string answer;
  if (script.status == 101) {
    std::string accept = accept_key(key);
    if (script.wrong_accept_key) accept[0] = accept[0] == 'A' ? 'B' : 'A';
    answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + accept + "\r\n";
  } else {
    auto reason = http::obsolete_reason(static_cast<http::status>(script.status));
    answer = "HTTP/1.1 " + std::to_string(script.status) + " " + std::string(reason) + "\r\n";
    if (!script.refusal_without_length) answer += "Content-Length: 0\r\n";
  }
  for (const auto& [name, value] : script.headers) answer += name + ": " + value + "\r\n";
  answer += "\r\n";
  // Without a length, the body runs until the connection ends, which it
  // does not: the server reads on and keeps it open.
  if (script.status != 101 && script.refusal_without_length) answer += "The request was refused.\n";
  return answer;
}

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<Stream> stream, std::shared_ptr<ServerPeer::State> state,
                            HandshakeScript script) {
  if constexpr (!std::is_same_v<Stream, Tcp::socket>) {
    auto [error] = co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (const char* name = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name)) {
      state->update([&] { state->server_name = name; });
    }
    if (error) {
      beast::get_lowest_layer(*stream).close();
      state->mark_closed();
      co_return;
    }
  }

  std::weak_ptr<Stream> weak_stream = stream;
  state->perform = [weak_stream](const Action& action) -> asio::awaitable<bool> {
    auto stream = weak_stream.lock();
    if (!stream) co_return false;
    if (action.kind == Action::Kind::ResetTcp) {
      // A zero linger time turns the close into a reset (RST).
      error_code ignored;
      beast::get_lowest_layer(*stream).set_option(asio::socket_base::linger(true, 0), ignored);
      beast::get_lowest_layer(*stream).close(ignored);
      co_return false;
    }
    if (action.kind == Action::Kind::CloseTcp) {
      error_code ignored;
      beast::get_lowest_layer(*stream).shutdown(Tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*stream).close(ignored);
      co_return false;
    }
    auto [error, written] =
        co_await asio::async_write(*stream, asio::buffer(action.bytes), asio::as_tuple(asio::use_awaitable));
    co_return !error;
  };
  state->kick();

  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_error, read] = co_await http::async_read(*stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  if (read_error) {
    state->mark_closed();
    co_return;
  }
  RecordedRequest recorded;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
  state->update([&] {
    recorded.server_name = state->server_name;
    state->request = recorded;
  });

  if (script.never_answer) {
    co_await read_until_closed(*stream, *state);
    co_return;
  }
  if (script.answer_delay.count() > 0) {
    asio::steady_timer delay(co_await asio::this_coro::executor, script.answer_delay);
    co_await delay.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!beast::get_lowest_layer(*stream).is_open()) {
      state->mark_closed();
      co_return;
    }
  }
  std::string answer = handshake_answer(script, request[http::field::sec_websocket_key]);
  auto [write_error, written] =
      co_await asio::async_write(*stream, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  if (write_error || script.status != 101) {
    co_await read_until_closed(*stream, *state);
    co_return;
  }
  state->upgraded = true;
  state->kick();

  std::string bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  bool close_answered = false;
  std::vector<char> chunk(65536);
  for (;;) {
    while (auto frame = take_frame(bytes)) {
      bool is_close = frame->opcode == Opcode::Close;
      frame->received_at = std::chrono::steady_clock::now();
      state->update([&] { state->frames.push_back(std::move(*frame)); });
      if (is_close && script.answer_close && !close_answered) {
        close_answered = true;
        // The server ends the TCP connection after the closing handshake
        // (RFC 6455 §7.1.1); the client waits for that.
        state->enqueue(Action{Action::Kind::Write, encode_frame(Opcode::Close, {}, true)});
        state->enqueue(Action{Action::Kind::CloseTcp, {}});
      }
    }
    if (state->reading_stopped) {
      // Keeps the socket open, unread, until the test ends the connection
      // (or the server goes, which destroys this frame).
      asio::steady_timer paused(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      state->resume_reader = [&paused] { paused.cancel(); };
      co_await paused.async_wait(asio::as_tuple(asio::use_awaitable));
      state->resume_reader = nullptr;
      break;
    }
    auto [error, count] = co_await stream->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    bytes.append(chunk.data(), count);
  }
  state->mark_closed();
}

}  // namespace

asio::awaitable<void> WsTestServer::Core::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    auto state = std::make_shared<ServerPeer::State>();
    state->core = weak_from_this();
    state->io = &io;
    HandshakeScript current;
    {
      std::lock_guard lock(mutex);
      current = script;
      ++accepted;
      pending.push_back(std::make_shared<ServerPeer>(state));
    }
    changed.notify_all();
    if (tls) {
      auto stream = std::make_shared<asio::ssl::stream<Tcp::socket>>(std::move(socket), *tls);
      asio::co_spawn(io, serve(std::move(stream), state, current), asio::detached);
    } else {
      auto stream = std::make_shared<Tcp::socket>(std::move(socket));
      asio::co_spawn(io, serve(std::move(stream), state, current), asio::detached);
    }
  }
}

// ---------------------------------------------------------------------------

std::vector<std::string> RecordedRequest::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [header, value] : headers) {
    if (same_name(header, name)) found.push_back(value);
  }
  return found;
}

ServerPeer::ServerPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::optional<RecordedRequest> ServerPeer::request(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return state_->request.has_value() || state_->closed; });
  return state_->request;
}

std::vector<Frame> ServerPeer::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

bool ServerPeer::wait_for(const std::function<bool(const std::vector<Frame>&)>& done,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->frames); });
}

bool ServerPeer::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_for([count](const std::vector<Frame>& frames) { return frames.size() >= count; }, timeout);
}

bool ServerPeer::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->closed; });
}

bool ServerPeer::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

void ServerPeer::send_text(std::string text) { send_frame(Opcode::Text, std::move(text)); }
void ServerPeer::send_binary(std::string bytes) { send_frame(Opcode::Binary, std::move(bytes)); }
void ServerPeer::send_ping(std::string payload) { send_frame(Opcode::Ping, std::move(payload)); }
void ServerPeer::send_close() { send_frame(Opcode::Close, {}); }

void ServerPeer::send_frame(Opcode opcode, std::string payload, bool fin) {
  state_->post(Action{Action::Kind::Write, encode_frame(opcode, payload, fin)});
}

void ServerPeer::close_tcp() { state_->post(Action{Action::Kind::CloseTcp, {}}); }

void ServerPeer::reset_tcp() { state_->post(Action{Action::Kind::ResetTcp, {}}); }

void ServerPeer::stop_reading() {
  auto server = state_->core.lock();
  if (!server) return;
  asio::post(server->io, [state = state_] { state->reading_stopped = true; });
}

// ---------------------------------------------------------------------------

WsTestServer::WsTestServer(std::optional<TlsFiles> tls) : core_(std::make_shared<Core>(std::move(tls))) {
  asio::co_spawn(core_->io, core_->accept_loop(), asio::detached);
  // The thread keeps the core, and with it the context it runs, alive until
  // `run` has returned, whoever lets go of the core last.
  thread_ = std::thread([core = core_] { core->io.run(); });
}

// The core is shared (peers lock it for a moment to post to the server, and
// the thread holds it), so it may be released last anywhere, the server's
// own thread included; the thread is owned here alone and is never joined
// from itself.
WsTestServer::~WsTestServer() {
  core_->io.stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::uint16_t WsTestServer::port() const { return core_->port; }

std::string WsTestServer::origin(std::string_view host) const {
  return std::string(core_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(core_->port);
}

void WsTestServer::set_handshake(HandshakeScript script) {
  std::lock_guard lock(core_->mutex);
  core_->script = std::move(script);
}

std::shared_ptr<ServerPeer> WsTestServer::next_peer(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mutex);
  if (!core_->changed.wait_for(lock, timeout, [&] { return !core_->pending.empty(); })) return nullptr;
  auto peer = core_->pending.front();
  core_->pending.pop_front();
  return peer;
}

std::size_t WsTestServer::accepted() const {
  std::lock_guard lock(core_->mutex);
  return core_->accepted;
}

}  // namespace tellarine::testing
