// The dictation exchange against a real WebSocket server on loopback: what
// goes over the wire, every way the exchange ends, and what dropping it
// mid-way leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "audio/chunk.hpp"
#include "backend/backend.hpp"
#include "backend/session.hpp"
#include "runtime/clock.hpp"
#include "runtime/lazy.hpp"
#include "runtime/wait.hpp"
#include "support/run_for.hpp"
#include "support/test_certificates.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::backend {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::HandshakeScript;
using testing::Opcode;
using testing::ServerPeer;
using testing::WsTestServer;

constexpr const char* FINAL_REPLY = R"({"type":"final","text":" hello world ","recognitionMs":12})";
constexpr const char* CLOSED_EARLY = "The connection to Tellarine closed before a transcript arrived. Try again.";
constexpr const char* SEND_FAILED = "The connection to Tellarine closed while sending audio. Try again.";
constexpr const char* INVALID_FRAME = "The microphone produced an invalid PCM audio frame.";

std::vector<std::uint8_t> pcm(std::size_t size, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool has_close_frame(const std::vector<Frame>& frames) {
  return std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.opcode == Opcode::Close; });
}

std::vector<Frame> data_frames(const std::vector<Frame>& frames) {
  std::vector<Frame> data;
  for (const auto& f : frames) {
    if (f.opcode == Opcode::Text || f.opcode == Opcode::Binary) data.push_back(f);
  }
  return data;
}

bool is_stop(const Frame& f) { return f.opcode == Opcode::Text && f.payload == STOP_MESSAGE; }

bool stop_received(const std::vector<Frame>& frames) { return std::any_of(frames.begin(), frames.end(), is_stop); }

// How a table row expects the session to end: with `transcript` when it has
// one, else failed with `message`.
void expect_outcome(const Result<std::string>& outcome, const std::optional<std::string>& transcript,
                    const std::string& message) {
  if (transcript) {
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    EXPECT_EQ(outcome.value(), *transcript);
  } else {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), message);
  }
}

// One dictation against a fresh server: the test feeds the capture channel
// and plays the backend.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server(); }

  void start_server(std::optional<testing::TlsFiles> tls = std::nullopt) {
    server_.emplace(std::move(tls));
    auto backend = Backend::create(server_->origin(), "");
    ASSERT_TRUE(backend.ok()) << backend.message();
    backend_.emplace(backend.value());
  }

  // Starts the session on the pool with the receiving end of the channel.
  void start_session() {
    auto [tx, rx] = audio::audio_channel();
    audio_.emplace(std::move(tx));
    result_ = testing::start(session(*backend_, std::move(rx)));
  }

  std::shared_ptr<ServerPeer> accept() {
    auto peer = server_->next_peer();
    EXPECT_TRUE(peer) << "the session did not connect";
    return peer;
  }

  // Starts the session and returns the backend's side of its connection.
  std::shared_ptr<ServerPeer> connect_session() {
    start_session();
    return accept();
  }

  void feed(std::vector<std::uint8_t> bytes) {
    ASSERT_EQ(audio_->try_send(audio::PcmChunk{std::move(bytes)}), runtime::TrySend::Sent);
  }
  void fail_capture(std::string message) {
    ASSERT_EQ(audio_->try_send(audio::CaptureError{std::move(message)}), runtime::TrySend::Sent);
  }
  void end_capture() { audio_->close(); }

  // Ends the capture; true once the stop message has reached the backend.
  bool stop_capture(const ServerPeer& peer, std::chrono::milliseconds bound = 5s) {
    end_capture();
    return peer.wait_for(stop_received, bound);
  }

  Result<std::string> result(std::chrono::milliseconds bound = 10s) {
    if (result_.wait_for(bound) != std::future_status::ready) return Failure{"the session did not end in time"};
    auto value = result_.get();
    if (!value) return Failure{"the session ended without a result"};
    return std::move(*value);
  }

  // After the session has ended: the connection went without a Close frame
  // and nothing of the exchange is left running.
  void expect_clean_end(const std::shared_ptr<ServerPeer>& peer) {
    EXPECT_TRUE(peer->wait_closed()) << "the TCP connection must close";
    EXPECT_FALSE(has_close_frame(peer->frames())) << "no Close frame on any path";
    EXPECT_TRUE(testing::eventually([] { return open_exchanges() == 0; })) << "a side of the exchange is still running";
    EXPECT_TRUE(testing::eventually([&] { return audio_->is_closed(); })) << "the receiver was not released";
  }

  std::optional<WsTestServer> server_;
  std::optional<Backend> backend_;
  std::optional<audio::AudioSender> audio_;
  std::future<std::optional<Result<std::string>>> result_;
};

TEST_F(SessionTest, StreamsStartChunksAndStopThenReturnsTheTranscript) {
  auto peer = connect_session();
  ASSERT_TRUE(peer);
  const std::vector<std::vector<std::uint8_t>> chunks = {pcm(1280, 1), pcm(32000, 2), pcm(1280, 3), pcm(2, 4)};
  for (const auto& chunk : chunks) feed(chunk);
  ASSERT_TRUE(stop_capture(*peer));
  peer->send_text(FINAL_REPLY);

  auto transcript = result();
  ASSERT_TRUE(transcript.ok()) << transcript.message();
  EXPECT_EQ(transcript.value(), " hello world ");

  auto frames = peer->frames();
  ASSERT_EQ(frames.size(), chunks.size() + 2);
  EXPECT_EQ(frames.front().opcode, Opcode::Text);
  EXPECT_EQ(frames.front().payload, R"({"type":"start","version":1})");
  EXPECT_EQ(frames.front().payload.size(), 28u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(frames[i + 1].opcode, Opcode::Binary);
    EXPECT_TRUE(frames[i + 1].fin) << "one whole frame per chunk";
    EXPECT_TRUE(frames[i + 1].masked);
    EXPECT_EQ(frames[i + 1].payload, as_string(chunks[i]));
  }
  EXPECT_EQ(frames.back().opcode, Opcode::Text);
  EXPECT_EQ(frames.back().payload, R"({"type":"stop"})");
  EXPECT_EQ(frames.back().payload.size(), 15u);
  expect_clean_end(peer);
}

TEST_F(SessionTest, CaptureSideEndingsStopTheExchangeWithoutAStopMessage) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::optional<std::string> capture_error;  // the capture's last item
    std::string expected;
    std::size_t audio_frames_sent;
  };
  const std::string too_long = "Dictations can be up to one minute. Try a shorter recording.";
  std::vector<std::vector<std::uint8_t>> full_minute(60, pcm(32000));
  auto over_a_minute = full_minute;
  over_a_minute.push_back(pcm(2));
  const Case cases[] = {
      {"empty chunk", {pcm(1280), {}}, std::nullopt, INVALID_FRAME, 1},
      {"odd chunk", {pcm(1280), pcm(1281)}, std::nullopt, INVALID_FRAME, 1},
      {"chunk over 32000 bytes", {pcm(32001)}, std::nullopt, INVALID_FRAME, 0},
      {"total over 1920000 bytes", over_a_minute, std::nullopt, too_long, 60},
      {"capture error after audio", {pcm(1280), pcm(1280)}, "The microphone stopped.", "The microphone stopped.", 2},
      {"capture error as the only item", {}, "The microphone stopped.", "The microphone stopped.", 0},
      {"no audio at all", {}, std::nullopt, "No microphone audio was captured. Hold the shortcut while speaking.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server();
    auto peer = connect_session();
    ASSERT_TRUE(peer);
    for (const auto& chunk : c.chunks) feed(chunk);
    if (c.capture_error) fail_capture(*c.capture_error);
    end_capture();

    auto outcome = result();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), c.expected);
    ASSERT_TRUE(peer->wait_closed());
    auto frames = data_frames(peer->frames());
    ASSERT_EQ(frames.size(), 1 + c.audio_frames_sent);
    EXPECT_EQ(frames.front().payload, START_MESSAGE);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].payload, as_string(c.chunks[i - 1]));
    EXPECT_FALSE(stop_received(frames));
    expect_clean_end(peer);
  }
}

TEST_F(SessionTest, ExactlyOneMinuteOfAudioIsSentInFull) {
  auto peer = connect_session();
  ASSERT_TRUE(peer);
  for (int i = 0; i < 60; ++i) feed(pcm(MAX_FRAME_BYTES, static_cast<std::uint8_t>(i)));
  ASSERT_TRUE(stop_capture(*peer, 10s));
  peer->send_text(FINAL_REPLY);
  auto transcript = result();
  ASSERT_TRUE(transcript.ok()) << transcript.message();
  std::size_t total = 0;
  for (const auto& f : peer->frames()) {
    if (f.opcode == Opcode::Binary) total += f.payload.size();
  }
  EXPECT_EQ(total, MAX_AUDIO_BYTES);
}

// The backend's side: what it answers, and when.
TEST_F(SessionTest, ReplyKindsAndTheirMoment) {
  enum class When { BeforeStop, AfterStop };
  struct Case {
    const char* name;
    When when;
    std::function<void(ServerPeer&)> answer;
    std::optional<std::string> transcript;  // or else the message
    std::string message;
  };
  const Case cases[] = {
      {"final reply after the stop", When::AfterStop, [](ServerPeer& p) { p.send_text(FINAL_REPLY); }, " hello world ",
       ""},
      {"error reply mid-stream", When::BeforeStop,
       [](ServerPeer& p) { p.send_text(R"({"type":"error","code":"no_speech","message":"nothing"})"); }, std::nullopt,
       "No speech was detected. Hold the shortcut while speaking."},
      {"close frame without a reply", When::AfterStop, [](ServerPeer& p) { p.send_close(); }, std::nullopt,
       CLOSED_EARLY},
      {"TCP closed without a reply", When::AfterStop, [](ServerPeer& p) { p.close_tcp(); }, std::nullopt, CLOSED_EARLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server();
    auto peer = connect_session();
    ASSERT_TRUE(peer);
    feed(pcm(1280));
    ASSERT_TRUE(peer->wait_for_frames(2)) << "start and first chunk";
    if (c.when == When::AfterStop) {
      ASSERT_TRUE(stop_capture(*peer));
    }
    c.answer(*peer);

    ASSERT_NO_FATAL_FAILURE(expect_outcome(result(), c.transcript, c.message));
    if (c.when == When::BeforeStop) {
      EXPECT_FALSE(stop_received(peer->frames()));
    }
    expect_clean_end(peer);
  }
}

// The sending side alone on a connection that the backend stopped reading
// and reset: whichever of the start, audio and stop messages it writes next
// fails. The test first reads on the connection until the reset shows, so
// that the write cannot slip out before it. (In a whole session the reader
// sees the same reset and, going first, ends the dictation with its own
// text: see the reset rows of hostile_backend_test.cpp.)
TEST_F(SessionTest, AWriteOnAResetConnectionEndsTheSendingSide) {
  enum class Failing { Start, Audio, Stop };
  struct Case {
    const char* name;
    Failing failing;
    std::size_t frames_before_reset;
  };
  // The backend seeing a frame does not mean that its write has completed on
  // our side: a reset can still fail that write. So the audio row has an
  // audio frame out before the reset, and either that write or the next one
  // is the one that fails.
  const Case cases[] = {
      {"start message", Failing::Start, 0},
      {"audio frame", Failing::Audio, 2},
      {"stop message", Failing::Stop, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server();
    auto connection = testing::run_for(connect(*backend_));
    ASSERT_TRUE(connection && connection->ok());
    auto peer = accept();
    ASSERT_TRUE(peer);
    auto exchange = std::make_shared<Exchange>(std::move(*connection).value());
    const auto strand = exchange->connection.executor();
    auto [tx, rx] = audio::audio_channel();
    audio_.emplace(std::move(tx));
    std::optional<audio::AudioReceiver> receiver(std::move(rx));
    std::future<Status> sending;
    const auto start_sending = [&] {
      sending = boost::asio::co_spawn(strand, stream_audio(exchange, std::move(*receiver)), boost::asio::use_future);
    };

    if (c.failing != Failing::Start) {
      feed(pcm(1280));
      start_sending();
      ASSERT_TRUE(peer->wait_for_frames(c.frames_before_reset));
    }
    peer->stop_reading();
    peer->reset_tcp();
    auto incoming = boost::asio::co_spawn(strand, exchange->connection.receive(), boost::asio::use_future);
    ASSERT_EQ(incoming.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(incoming.get().error) << "the reset shows on the connection";

    switch (c.failing) {
      case Failing::Start: start_sending(); break;
      case Failing::Audio:
        // Refused as closed when the earlier audio write was the one that failed.
        (void)audio_->try_send(audio::PcmChunk{pcm(1280)});
        break;
      case Failing::Stop: end_capture(); break;
    }
    ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
    auto status = sending.get();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), SEND_FAILED);
    EXPECT_EQ(data_frames(peer->frames()).size(), c.frames_before_reset) << "nothing arrived after the reset";
  }
}

TEST_F(SessionTest, PingsAreAnsweredAndDoNotDisturbTheExchange) {
  auto peer = connect_session();
  ASSERT_TRUE(peer);
  feed(pcm(1280));
  ASSERT_TRUE(peer->wait_for_frames(2));
  peer->send_ping("one");
  feed(pcm(1280));
  peer->send_ping("two");
  feed(pcm(1280));
  ASSERT_TRUE(stop_capture(*peer));
  ASSERT_TRUE(peer->wait_for([](const std::vector<Frame>& frames) {
    return std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.opcode == Opcode::Pong; }) == 2;
  }));
  peer->send_text(FINAL_REPLY);
  auto transcript = result();
  ASSERT_TRUE(transcript.ok()) << transcript.message();

  std::vector<std::string> pongs;
  for (const auto& f : peer->frames()) {
    if (f.opcode == Opcode::Pong) pongs.push_back(f.payload);
  }
  EXPECT_EQ(pongs, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(data_frames(peer->frames()).size(), 5u) << "start, three chunks, stop";
  expect_clean_end(peer);
}

TEST_F(SessionTest, OverTlsTheTranscriptArrivesAndAPeerCloseGetsNoCloseFrame) {
  testing::TemporaryDirectory directory;
  auto certificates = testing::TestCertificates::create(directory.path(), {"127.0.0.1"});
  std::optional<std::string> previous;
  if (const char* value = std::getenv("SSL_CERT_FILE")) previous = value;
  setenv("SSL_CERT_FILE", certificates.authority.c_str(), 1);

  struct Case {
    const char* name;
    std::function<void(ServerPeer&)> answer;
    std::optional<std::string> transcript;
  };
  const Case cases[] = {
      {"final reply", [](ServerPeer& p) { p.send_text(FINAL_REPLY); }, " hello world "},
      {"close frame", [](ServerPeer& p) { p.send_close(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server(certificates.server);
    auto peer = connect_session();
    ASSERT_TRUE(peer);
    feed(pcm(1280));
    ASSERT_TRUE(stop_capture(*peer));
    c.answer(*peer);
    ASSERT_NO_FATAL_FAILURE(expect_outcome(result(), c.transcript, CLOSED_EARLY));
    expect_clean_end(peer);
  }
  if (previous) {
    setenv("SSL_CERT_FILE", previous->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

TEST_F(SessionTest, FailedConnectReleasesTheReceiverAtOnce) {
  server_->set_handshake(HandshakeScript{.status = 401});
  start_session();
  (void)audio_->try_send(audio::PcmChunk{pcm(1280)});
  auto outcome = result();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(), "Tellarine rejected the demo password.");
  EXPECT_TRUE(audio_->is_closed()) << "the capture must learn at once that nobody listens";
}

// The controller drives the exchange as a runtime::Lazy across two waits and
// drops it when its own deadline passes.
class LazySessionTest : public SessionTest {
 protected:
  // Waits on the exchange and a deadline `wait` from now, the way the
  // controller does; true when the exchange ended first.
  static bool drive(runtime::Lazy<Result<std::string>>& exchange, std::chrono::milliseconds wait) {
    auto clock = runtime::system_clock();
    runtime::Deadline deadline(clock, clock->now() + wait);
    auto index = testing::run_for(
        [](runtime::Lazy<Result<std::string>>& e, runtime::Deadline& d) -> boost::asio::awaitable<std::size_t> {
          co_return co_await runtime::first_ready(e, d);
        }(exchange, deadline),
        wait + 5s);
    return index && *index == 0;
  }

  std::optional<runtime::Lazy<Result<std::string>>> make_exchange() {
    auto [tx, rx] = audio::audio_channel();
    audio_.emplace(std::move(tx));
    return std::optional<runtime::Lazy<Result<std::string>>>(std::in_place, session(*backend_, std::move(rx)));
  }
};

TEST_F(LazySessionTest, DoesNothingUntilAwaitedAndKeepsItsProgressAcrossWaits) {
  auto exchange = make_exchange();
  feed(pcm(1280, 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_->accepted(), 0u) << "no connection before the exchange is first awaited";

  EXPECT_FALSE(drive(*exchange, 300ms)) << "the first wait ends on its deadline while the user holds";
  auto peer = accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->wait_for_frames(2)) << "the chunk queued before the first wait went out";

  feed(pcm(1280, 2));
  ASSERT_TRUE(stop_capture(*peer)) << "the exchange runs on between the waits";
  peer->send_text(FINAL_REPLY);
  ASSERT_TRUE(drive(*exchange, 5s));
  auto transcript = exchange->take();
  ASSERT_TRUE(transcript.ok()) << transcript.message();
  EXPECT_EQ(transcript.value(), " hello world ");
  EXPECT_EQ(data_frames(peer->frames()).size(), 4u);
  exchange.reset();
  expect_clean_end(peer);
}

TEST_F(LazySessionTest, DroppingItMidStreamClosesWithoutHandshakeAndReleasesEverything) {
  auto exchange = make_exchange();
  feed(pcm(1280));
  EXPECT_FALSE(drive(*exchange, 200ms));
  auto peer = accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->wait_for_frames(2));
  ASSERT_FALSE(audio_->is_closed());

  exchange.reset();
  expect_clean_end(peer);
  EXPECT_EQ(data_frames(peer->frames()).size(), 2u) << "nothing more, no stop";
}

TEST_F(LazySessionTest, DroppingItWhileConnectingAbandonsTheAttempt) {
  server_->set_handshake(HandshakeScript{.never_answer = true});
  auto exchange = make_exchange();
  feed(pcm(1280));
  EXPECT_FALSE(drive(*exchange, 200ms));
  auto peer = accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->request());

  exchange.reset();
  EXPECT_TRUE(peer->wait_closed(2s)) << "the half-open connection must close long before the 5 s limit";
  EXPECT_TRUE(testing::eventually([&] { return audio_->is_closed(); }));
}

}  // namespace
}  // namespace tellarine::backend
