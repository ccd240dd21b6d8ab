// The dictation exchange: the two sides run as their own coroutines on the
// connection's strand (Beast allows one read and one write in flight, which
// is exactly one per side) and report to the session through one-shot
// channels, which it waits on with the reader first.
#include "backend/session.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "runtime/oneshot.hpp"
#include "runtime/wait.hpp"

namespace tellarine::backend {

namespace asio = boost::asio;

namespace {

constexpr std::string_view SEND_FAILED = "The connection to Tellarine closed while sending audio. Try again.";
constexpr std::string_view INVALID_FRAME = "The microphone produced an invalid PCM audio frame.";
constexpr std::string_view TOO_LONG = "Dictations can be up to one minute. Try a shorter recording.";
constexpr std::string_view NO_AUDIO = "No microphone audio was captured. Hold the shortcut while speaking.";
constexpr std::string_view CLOSED_EARLY =
    "The connection to Tellarine closed before a transcript arrived. Try again.";

std::atomic<std::size_t> open_exchange_count{0};

Failure failure(std::string_view message) { return Failure{std::string(message)}; }

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> side, runtime::OneshotSender<T> done) {
  done.send(co_await std::move(side));
}

// Starts one side on the strand; it can be stopped through `signal`.
template <class T>
void start_side(std::shared_ptr<Exchange> exchange, asio::cancellation_signal& signal, asio::awaitable<T> side,
                runtime::OneshotSender<T> done) {
  auto strand = exchange->connection.executor();
  asio::co_spawn(strand, deliver(std::move(side), std::move(done)),
                 asio::bind_cancellation_slot(signal.slot(), [exchange](std::exception_ptr error) {
                   // Only stopping an ended exchange may end a side with an
                   // exception; anything else is a bug.
                   if (error && !exchange->ended) std::terminate();
                 }));
}

// On every way out of the session: the connection closes without a closing
// handshake and both sides stop where they stand; the sending side releases
// the receiver as it ends.
class EndOnExit {
 public:
  explicit EndOnExit(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  EndOnExit(const EndOnExit&) = delete;
  EndOnExit& operator=(const EndOnExit&) = delete;
  ~EndOnExit() {
    auto strand = exchange_->connection.executor();
    asio::post(strand, [exchange = std::move(exchange_)] {
      exchange->ended = true;
      exchange->connection.drop();
      exchange->stop_receiving.emit(asio::cancellation_type::terminal);
      exchange->stop_sending.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  std::shared_ptr<Exchange> exchange_;
};

}  // namespace

Exchange::Exchange(Connection connection) : connection(std::move(connection)) { ++open_exchange_count; }
Exchange::~Exchange() { --open_exchange_count; }

std::size_t open_exchanges() { return open_exchange_count.load(); }

asio::awaitable<Status> stream_audio(std::shared_ptr<Exchange> exchange, audio::AudioReceiver receiver) {
  auto& connection = exchange->connection;
  if (co_await connection.send_text(START_MESSAGE)) co_return failure(SEND_FAILED);
  std::size_t total = 0;
  for (;;) {
    auto item = co_await receiver.recv();
    if (!item) break;
    if (auto* error = std::get_if<audio::CaptureError>(&*item)) co_return Failure{std::move(error->message)};
    const auto& bytes = std::get<audio::PcmChunk>(*item).bytes;
    if (bytes.empty() || bytes.size() % 2 != 0 || bytes.size() > MAX_FRAME_BYTES) co_return failure(INVALID_FRAME);
    total += bytes.size();
    if (total > MAX_AUDIO_BYTES) co_return failure(TOO_LONG);
    if (co_await connection.send_binary(bytes)) co_return failure(SEND_FAILED);
  }
  if (total == 0) co_return failure(NO_AUDIO);
  // Set before the write: from the moment the frame is handed over, a final
  // reply is a valid answer to it.
  exchange->stop_sent = true;
  if (co_await connection.send_text(STOP_MESSAGE)) co_return failure(SEND_FAILED);
  co_return Status{};
}

asio::awaitable<Result<FinalReply>> wait_transcript(std::shared_ptr<Exchange> exchange) {
  // Pings are answered and skipped inside the read.
  Incoming incoming = co_await exchange->connection.receive();
  if (incoming.error) co_return failure(CLOSED_EARLY);
  if (!incoming.text) co_return Failure{invalid_reply()};
  co_return parse_reply(incoming.payload, exchange->stop_sent);
}

asio::awaitable<Result<std::string>> session(Backend backend, audio::AudioReceiver receiver) {
  auto connected = co_await connect(backend);
  if (!connected.ok()) {
    receiver.close();
    co_return connected.failure();
  }
  auto exchange = std::make_shared<Exchange>(std::move(connected).value());
  EndOnExit end_on_exit(exchange);

  auto [reply_tx, reply_rx] = runtime::oneshot<Result<FinalReply>>();
  auto [sent_tx, sent_rx] = runtime::oneshot<Status>();
  start_side(exchange, exchange->stop_receiving, wait_transcript(exchange), std::move(reply_tx));
  start_side(exchange, exchange->stop_sending, stream_audio(exchange, std::move(receiver)), std::move(sent_tx));

  if (co_await runtime::first_ready(reply_rx, sent_rx) == 1) {
    auto sent = sent_rx.take();
    if (sent && !sent->ok()) co_return sent->failure();
    co_await runtime::first_ready(reply_rx);
  }
  auto reply = reply_rx.take();
  if (!reply) co_return failure(CLOSED_EARLY);
  if (!reply->ok()) co_return reply->failure();
  co_return std::move(reply->value().text);
}

}  // namespace tellarine::backend
