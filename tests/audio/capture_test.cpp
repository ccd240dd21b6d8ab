// The capture thread against the scripted audio layer: what the receiver sees
// for every way a capture can end, and that stopping and dropping never wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "audio/capture_thread.hpp"
#include "audio/chunker.hpp"
#include "audio/sample_ring.hpp"
#include "platform/sim/audio_input.hpp"
#include "support/run_for.hpp"

namespace tellarine::audio {
namespace {

using namespace std::chrono_literals;
using platform::InputConfig;
using platform::SampleFormat;
using platform::sim::AudioStep;
using platform::sim::SimAudioHost;

constexpr auto kBound = 10s;

// Everything a receiver saw, in order, up to the end of the stream.
struct Received {
  std::vector<std::vector<std::uint8_t>> chunks;
  std::optional<std::string> error;
  bool error_was_last = true;
  bool ended = false;

  std::size_t bytes() const {
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    return total;
  }
};

// Takes the next item if one is queued; false once the stream has ended.
bool take_queued(AudioReceiver& receiver, Received& so_far) {
  if (!receiver.ready()) return true;
  auto item = receiver.take();
  if (!item) {
    so_far.ended = true;
    return false;
  }
  if (so_far.error) so_far.error_was_last = false;
  if (auto* pcm = std::get_if<PcmChunk>(&*item)) {
    so_far.chunks.push_back(std::move(pcm->bytes));
  } else {
    so_far.error = std::get<CaptureError>(*item).message;
  }
  return true;
}

// Takes items until `count` chunks have come (or the end, when `count` is
// none), within the bound.
Received receive(AudioReceiver& receiver, Received so_far = {}, std::optional<std::size_t> count = std::nullopt) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count && so_far.chunks.size() >= *count) return so_far;
    if (!receiver.ready()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (!take_queued(receiver, so_far)) return so_far;
  }
  ADD_FAILURE() << "the capture did not end within the bound";
  return so_far;
}

// Buffers of a 440 Hz tone, `frames` frames each, interleaved over `channels`.
std::vector<std::vector<float>> tone_buffers(std::uint32_t rate, std::uint16_t channels, std::size_t total_frames,
                                             std::size_t frames) {
  std::vector<std::vector<float>> buffers;
  for (std::size_t start = 0; start < total_frames; start += frames) {
    std::vector<float> buffer;
    for (std::size_t i = start; i < std::min(total_frames, start + frames); ++i) {
      for (std::uint16_t c = 0; c < channels; ++c) {
        buffer.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate)));
      }
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

// Input frames the capture thread has certainly taken from the ring once
// `chunks` full chunks have come out: output sample k is complete only when
// the input reaches unit k x rate.
std::uint64_t frames_taken(std::size_t chunks, std::uint32_t rate) {
  const std::uint64_t units = std::uint64_t{chunks} * (CHUNK_BYTES / 2) * rate;
  return (units + TARGET_RATE - 1) / TARGET_RATE;
}

// Hands `buffers` to the layer no faster than the capture thread takes them:
// a buffer goes only once the chunks that have come out (`chunks_out`) show
// that the ring has room for it. However slowly the capture thread runs, the
// ring never overflows. False when the thread stopped taking samples.
bool feed_within_the_ring(SimAudioHost& host, const InputConfig& config,
                          const std::vector<std::vector<float>>& buffers,
                          const std::function<std::size_t()>& chunks_out) {
  const std::uint64_t room = ring_capacity(config.sample_rate);
  std::uint64_t fed = 0;
  for (const auto& buffer : buffers) {
    fed += buffer.size() / config.channels;
    const auto has_room = [&] { return fed <= room + frames_taken(chunks_out(), config.sample_rate); };
    if (!testing::eventually(has_room, kBound)) return false;
    host.deliver_samples(buffer);
  }
  return true;
}

StartedCapture start_on(const std::shared_ptr<SimAudioHost>& host) {
  auto started = start(host);
  if (!started.ok()) throw std::runtime_error(started.message());
  return std::move(started).value();
}

TEST(Capture, OpeningFailuresArriveAsTheOnlyItem) {
  struct Case {
    const char* name;
    std::function<void(SimAudioHost&)> script;
    std::string message;
    std::size_t streams_built;
  };
  const Case cases[] = {
      {"no default device", [](SimAudioHost& h) { h.set_device_present(false); },
       "Connect a microphone to start dictation.", 0},
      {"configuration unreadable", [](SimAudioHost& h) { h.fail_at(AudioStep::DefaultConfig, "Device busy."); },
       "Could not read the microphone format. Device busy.", 0},
      {"rate 0", [](SimAudioHost& h) { h.set_config({0, 1, SampleFormat::F32}); },
       "The microphone reported an invalid audio format.", 0},
      {"0 channels", [](SimAudioHost& h) { h.set_config({48000, 0, SampleFormat::I16}); },
       "The microphone reported an invalid audio format.", 0},
      {"unknown sample format", [](SimAudioHost& h) { h.set_config({48000, 2, SampleFormat::Other}); },
       "This microphone's sample format is unsupported.", 0},
      {"stream cannot be built", [](SimAudioHost& h) { h.fail_at(AudioStep::Build, "No such device."); },
       "Could not open the microphone. No such device.", 0},
      {"stream cannot be started", [](SimAudioHost& h) { h.fail_at(AudioStep::Play, "Access denied."); },
       "Could not start the microphone. Access denied.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<SimAudioHost>();
    c.script(*host);
    auto [capture, receiver] = start_on(host);
    const Received got = receive(receiver);
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.error, c.message);
    EXPECT_EQ(host->streams_built(), c.streams_built);
    EXPECT_EQ(host->streams_dropped(), c.streams_built);
  }
}

TEST(Capture, StopFlushesTheRestAndClosesTheChannel) {
  struct Case {
    const char* name;
    InputConfig config;
    std::size_t frames;
  };
  const Case cases[] = {
      {"16 kHz mono", {16000, 1, SampleFormat::F32}, 16000 + 360},
      {"48 kHz stereo", {48000, 2, SampleFormat::F32}, 48000 + 1},
      {"44.1 kHz mono", {44100, 1, SampleFormat::F32}, 44100 * 3 / 4},
      {"8 kHz with 3 channels", {8000, 3, SampleFormat::F32}, 8000 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<SimAudioHost>();
    host->set_config(c.config);
    StartedCapture started = start_on(host);
    AudioReceiver& receiver = started.receiver;
    ASSERT_TRUE(host->wait_until_playing(kBound));
    Received got;
    const auto chunks_taken = [&] {
      while (receiver.ready() && !got.ended) take_queued(receiver, got);
      return got.chunks.size();
    };
    ASSERT_TRUE(feed_within_the_ring(
        *host, c.config, tone_buffers(c.config.sample_rate, c.config.channels, c.frames, c.config.sample_rate / 100),
        chunks_taken));
    ASSERT_TRUE(host->wait_until_delivered(kBound));
    started.capture.stop();
    got = receive(receiver, std::move(got));
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.error, std::nullopt);
    const std::uint64_t units = std::uint64_t{c.frames} * TARGET_RATE;
    const std::uint64_t outputs = units / c.config.sample_rate + (units % c.config.sample_rate ? 1 : 0);
    EXPECT_EQ(got.bytes(), 2 * outputs);
    for (std::size_t i = 0; i + 1 < got.chunks.size(); ++i) EXPECT_EQ(got.chunks[i].size(), CHUNK_BYTES);
    EXPECT_EQ(host->streams_dropped(), 1u);
    EXPECT_EQ(host->callbacks_after_drop(), 0u);
  }
}

TEST(Capture, StopBeforeTheThreadRunsOpensNothing) {
  std::function<void()> pending;
  auto host = std::make_shared<SimAudioHost>();
  auto started = start(host, [&](std::function<void()> body) -> std::optional<std::string> {
    pending = std::move(body);
    return std::nullopt;
  });
  ASSERT_TRUE(started.ok());
  auto [capture, receiver] = std::move(started).value();
  capture.stop();
  std::thread late(std::exchange(pending, nullptr));
  const Received got = receive(receiver);
  late.join();
  EXPECT_TRUE(got.ended);
  EXPECT_TRUE(got.chunks.empty());
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_TRUE(host->calls().empty());
}

TEST(Capture, ThreadThatCannotBeCreatedIsTheOnlyFailureReturned) {
  auto host = std::make_shared<SimAudioHost>();
  auto started = start(host, [](std::function<void()>) -> std::optional<std::string> {
    return "Resource temporarily unavailable";
  });
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message(), "Could not start microphone capture. Resource temporarily unavailable");
  EXPECT_EQ(host.use_count(), 1);  // the unstarted body let go of everything
  EXPECT_TRUE(host->calls().empty());
}

TEST(Capture, StopBetweenBuildingAndStartingDropsTheStreamUnstarted) {
  auto host = std::make_shared<SimAudioHost>();
  host->hold_after(AudioStep::Build);
  auto [capture, receiver] = start_on(host);
  ASSERT_TRUE(host->wait_until_held(kBound));
  capture.stop();
  host->release_hold();
  const Received got = receive(receiver);
  EXPECT_TRUE(got.ended);
  EXPECT_TRUE(got.chunks.empty());
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(host->streams_built(), 1u);
  EXPECT_EQ(host->streams_played(), 0u);
  EXPECT_EQ(host->streams_dropped(), 1u);
}

TEST(Capture, ReceiverDroppedWhileStreamingEndsTheThreadQuietly) {
  auto host = std::make_shared<SimAudioHost>();
  host->set_config({16000, 1, SampleFormat::F32});
  auto [capture, receiver] = start_on(host);
  ASSERT_TRUE(host->wait_until_playing(kBound));
  // Four chunks' worth, well within the ring: the capture is still streaming
  // with samples in hand when the receiver goes.
  for (auto& buffer : tone_buffers(16000, 1, 640 * 4, 160)) host->deliver_samples(buffer);
  Received got = receive(receiver, {}, 2);
  ASSERT_EQ(got.chunks.size(), 2u);
  receiver.close();
  EXPECT_TRUE(host->wait_until_dropped(1, kBound));
  // The thread let go of its host: it has ended, without being stopped.
  EXPECT_TRUE(testing::eventually([&] { return host.use_count() == 1; }, kBound));
}

TEST(Capture, StreamErrorFollowsTheChunksAlreadyPlaced) {
  auto host = std::make_shared<SimAudioHost>();
  host->set_config({16000, 1, SampleFormat::F32});
  auto [capture, receiver] = start_on(host);
  for (auto& buffer : tone_buffers(16000, 1, 1280, 640)) host->deliver_samples(buffer);
  Received got = receive(receiver, {}, 2);
  host->fail_stream("Device unplugged.");
  got = receive(receiver, std::move(got));
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.error, "The microphone disconnected or stopped. Try again.");
  EXPECT_TRUE(got.error_was_last);
}

TEST(Capture, LaterStatusWriteWinsBeforeThePoll) {
  struct Case {
    const char* name;
    bool overrun_first;
    std::string message;
  };
  const Case cases[] = {
      {"overrun, then stream error", true, "The microphone disconnected or stopped. Try again."},
      {"stream error, then overrun", false, "Microphone audio could not be processed in time. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<SimAudioHost>();
    host->set_config({8, 1, SampleFormat::F32});  // a ring of 4 samples
    // Queued before the stream plays: delivered before the first poll.
    host->hold_after(AudioStep::Build);
    auto [capture, receiver] = start_on(host);
    ASSERT_TRUE(host->wait_until_held(kBound));
    if (!c.overrun_first) host->fail_stream("Gone.");
    host->deliver_samples(std::vector<float>(6, 0.1f));
    if (c.overrun_first) host->fail_stream("Gone.");
    host->release_hold();
    const Received got = receive(receiver);
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.error, c.message);
  }
}

TEST(Capture, BacklogOf150ChunksEndsWithTheKeepUpMessage) {
  const InputConfig config{16000, 1, SampleFormat::F32};
  auto host = std::make_shared<SimAudioHost>();
  host->set_config(config);
  // The thread's body on a channel whose backlog the test counts without
  // taking anything: nobody reads until the capture has given up.
  auto [channel_sender, receiver] = audio_channel();
  const auto backlog = [&receiver = receiver] { return receiver.queued(); };
  std::atomic<bool> stop_flag{false};
  Parker parker;
  std::thread thread([&, sender = std::move(channel_sender)]() mutable {
    capture_thread(*host, stop_flag, parker, std::move(sender));
  });
  // One chunk per buffer: the 151st finds a single free slot.
  const bool fed = feed_within_the_ring(*host, config, tone_buffers(16000, 1, 640 * 151, 640), backlog);
  const bool gave_up = host->wait_until_dropped(1, kBound);
  // Ends a capture that did not give up, so that the join is bounded too.
  stop_flag.store(true);
  parker.unpark();
  thread.join();
  ASSERT_TRUE(fed);
  ASSERT_TRUE(gave_up);
  const Received got = receive(receiver);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.chunks.size(), 150u);
  EXPECT_EQ(got.error, "The dictation connection could not keep up with the microphone. Try again.");
  EXPECT_TRUE(got.error_was_last);
}

// The scripted layer behind a device whose release waits until the test has
// seen the end of the stream (or the bound passes): it shows whether the
// channel closed before the audio layer was torn down.
class LateReleaseHost final : public platform::AudioHost {
 public:
  explicit LateReleaseHost(std::shared_ptr<SimAudioHost> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<platform::InputDevice> default_input_device() override {
    auto device = inner_->default_input_device();
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device), gate_);
  }

  void end_seen() {
    std::lock_guard lock(gate_->mutex);
    gate_->end_seen = true;
    gate_->changed.notify_all();
  }
  // True when a device was released before the test had seen the end.
  bool released_early() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->released_early;
  }

 private:
  struct Gate {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool end_seen = false;
    bool released_early = false;
  };
  class Device final : public platform::InputDevice {
   public:
    Device(std::unique_ptr<platform::InputDevice> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    ~Device() override {
      std::unique_lock lock(gate_->mutex);
      if (!gate_->changed.wait_for(lock, kBound, [&] { return gate_->end_seen; })) gate_->released_early = true;
    }
    Result<InputConfig> default_input_config() override { return inner_->default_input_config(); }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig& config,
                                                                      SampleFormat format,
                                                                      platform::InputDataCallback data,
                                                                      platform::StreamErrorCallback error) override {
      return inner_->build_input_stream(config, format, std::move(data), std::move(error));
    }

   private:
    std::unique_ptr<platform::InputDevice> inner_;
    std::shared_ptr<Gate> gate_;
  };

  std::shared_ptr<SimAudioHost> inner_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The backend sends its stop message at the end of the stream: the audio
// layer's teardown must not stand before it, on any way out.
TEST(Capture, ChannelClosesBeforeTheDeviceIsReleased) {
  struct Case {
    const char* name;
    std::function<void(SimAudioHost&)> script;
    std::size_t bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"stopped after audio", [](SimAudioHost&) {}, 200, std::nullopt},
      {"stream cannot be started", [](SimAudioHost& h) { h.fail_at(AudioStep::Play, "Access denied."); }, 0,
       "Could not start the microphone. Access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = std::make_shared<SimAudioHost>();
    sim->set_config({16000, 1, SampleFormat::F32});
    c.script(*sim);
    auto host = std::make_shared<LateReleaseHost>(sim);
    auto started = start(host);
    ASSERT_TRUE(started.ok());
    auto& [capture, receiver] = started.value();
    if (c.bytes > 0) {
      sim->deliver_samples(std::vector<float>(c.bytes / 2, 0.25f));
      ASSERT_TRUE(sim->wait_until_delivered(kBound));
      capture.stop();
    }
    const Received got = receive(receiver);
    host->end_seen();
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.bytes(), c.bytes);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(sim->streams_dropped(), sim->streams_built()) << "the stream still goes before the close";
    // The thread has let go of the host once the device is released.
    EXPECT_TRUE(testing::eventually([&] { return host.use_count() == 1; }, kBound));
    EXPECT_FALSE(host->released_early());
  }
}

TEST(Capture, DroppingTheHandleStopsWithoutWaiting) {
  auto host = std::make_shared<SimAudioHost>();
  host->set_config({16000, 1, SampleFormat::F32});
  auto started = start_on(host);
  AudioReceiver receiver = std::move(started.receiver);
  host->deliver_samples(std::vector<float>(100, 0.25f));
  ASSERT_TRUE(host->wait_until_delivered(kBound));
  { AudioCapture gone = std::move(started.capture); }
  const Received got = receive(receiver);
  EXPECT_TRUE(got.ended);
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.chunks[0].size(), 200u);
}

TEST(CheckStatus, MessageForEachByte) {
  struct Case {
    const char* name;
    std::uint8_t byte;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"running", 0, std::nullopt},
      {"overrun", 1, "Microphone audio could not be processed in time. Try again."},
      {"stream failed", 2, "The microphone disconnected or stopped. Try again."},
      {"anything else", 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStatus status;
    status.store(static_cast<CaptureState>(c.byte));
    EXPECT_EQ(check_status(status), c.message);
  }
}

TEST(Parker, WakeUpIsNeverLost) {
  Parker parker;
  // Before the park: kept, so the park returns at once.
  parker.unpark();
  const auto before = std::chrono::steady_clock::now();
  parker.park_for(60s);
  // While parked: ends the sleep.
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    parker.unpark();
  });
  parker.park_for(60s);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

}  // namespace
}  // namespace tellarine::audio
