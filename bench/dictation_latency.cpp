// The two waits a user feels at the ends of a hold, measured on the real
// layers: press → first captured sample (PulseAudio through audio::start,
// the virtual microphone fed in real time by a writer thread), and release →
// stop message on the wire (the real capture and the real backend session
// against the loopback WebSocket test server, from the stop request until the
// server has read the stop message). Beside them, release → channel closed:
// the capture alone, from the stop request until the receiver sees the end.
//
// Run inside scripts/with-test-services.sh (it needs the PulseAudio daemon
// and its virtual microphone):
//   scripts/with-test-services.sh _build/release/bench/dictation_latency [RUNS]
// Prints min / median / p99 / max in milliseconds over RUNS runs (default 100).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "backend/backend.hpp"
#include "backend/session.hpp"
#include "platform/linux/audio/audio_input.hpp"
#include "latency_table.hpp"
#include "mic_writer.hpp"
#include "support/run_for.hpp"
#include "support/ws_test_server.hpp"

namespace {

using namespace tellarine;
using namespace tellarine::bench;
using namespace std::chrono_literals;

// Every wait of the benchmark has this bound; a run that reaches it is reported and left out.
constexpr auto kBound = 5s;
// Left between two runs, so that one capture's teardown does not overlap the next one's start.
constexpr auto kPause = 50ms;

// The instant the first device buffer reached the capture's data callback in
// the current run; zero before. Written on PulseAudio's thread.
struct FirstSample {
  std::atomic<Clock::rep> at{0};
  void reset() { at.store(0); }
  void mark() {
    Clock::rep none = 0;
    at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }
  std::optional<Clock::time_point> seen() const {
    const Clock::rep value = at.load();
    if (value == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(value));
  }
};

// The real PulseAudio layer, with the data callback of each stream stamping
// the first buffer it is given before handing it on untouched.
class StampingDevice final : public platform::InputDevice {
 public:
  StampingDevice(std::unique_ptr<platform::InputDevice> inner, std::shared_ptr<FirstSample> first)
      : inner_(std::move(inner)), first_(std::move(first)) {}
  Result<platform::InputConfig> default_input_config() override { return inner_->default_input_config(); }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig& config,
                                                                    platform::SampleFormat format,
                                                                    platform::InputDataCallback data,
                                                                    platform::StreamErrorCallback error) override {
    return inner_->build_input_stream(
        config, format,
        [first = first_, data = std::move(data)](const void* samples, std::size_t count) {
          if (count > 0) first->mark();
          data(samples, count);
        },
        std::move(error));
  }

 private:
  std::unique_ptr<platform::InputDevice> inner_;
  std::shared_ptr<FirstSample> first_;
};

class StampingHost final : public platform::AudioHost {
 public:
  explicit StampingHost(std::shared_ptr<FirstSample> first)
      : inner_(platform::linux_desktop::make_pulse_audio_host()), first_(std::move(first)) {}
  std::unique_ptr<platform::InputDevice> default_input_device() override {
    auto device = inner_->default_input_device();
    if (!device) return nullptr;
    return std::make_unique<StampingDevice>(std::move(device), first_);
  }

 private:
  std::shared_ptr<platform::AudioHost> inner_;
  std::shared_ptr<FirstSample> first_;
};

// Polls `done` every 50 µs until it holds or the bound passes.
template <class Done>
bool poll_until(Done done) {
  const auto deadline = Clock::now() + kBound;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50us);
  }
  return true;
}

// Takes every queued chunk; true once the stream has ended.
bool take_queued(audio::AudioReceiver& receiver, std::optional<std::string>& error) {
  while (receiver.ready()) {
    auto item = receiver.take();
    if (!item) return true;
    if (auto* failed = std::get_if<audio::CaptureError>(&*item)) error = failed->message;
  }
  return false;
}

// Capture alone: press → first sample, then after a short hold, release → end of the stream.
void measure_capture(const std::shared_ptr<platform::AudioHost>& host, FirstSample& first, Samples& press,
                     Samples& release) {
  first.reset();
  const auto pressed = Clock::now();
  auto started = audio::start(host);
  if (!started.ok()) {
    std::fprintf(stderr, "capture did not start: %s\n", started.message().c_str());
    ++press.failed, ++release.failed;
    return;
  }
  auto& [capture, receiver] = started.value();
  std::optional<std::string> error;
  bool ended = false;
  if (!poll_until([&] { return first.seen().has_value() || (ended = take_queued(receiver, error)); })) {
    std::fprintf(stderr, "no sample within %lld s\n", static_cast<long long>(kBound.count()));
    ++press.failed, ++release.failed;
    return;
  }
  if (auto at = first.seen()) {
    press.values.push_back(ms(*at - pressed));
  } else {
    ++press.failed;
  }
  // Hold for two chunks' worth, as a dictation would, before the release.
  const auto hold_until = Clock::now() + 80ms;
  poll_until([&] { return Clock::now() >= hold_until || (ended = ended || take_queued(receiver, error)); });
  const auto released = Clock::now();
  capture.stop();
  if (!poll_until([&] { return ended || (ended = take_queued(receiver, error)); })) {
    ++release.failed;
    return;
  }
  if (error) {
    std::fprintf(stderr, "capture failed: %s\n", error->c_str());
    ++release.failed;
    return;
  }
  release.values.push_back(ms(Clock::now() - released));
}

bool is_stop(const testing::Frame& frame) {
  return frame.opcode == testing::Opcode::Text && frame.payload == backend::STOP_MESSAGE;
}

// A whole exchange: capture and session, a hold of six PCM frames on the
// wire, then release → the server has read the stop message.
void measure_stop_on_wire(const std::shared_ptr<platform::AudioHost>& host, testing::WsTestServer& server,
                          const backend::Backend& backend, Samples& release) {
  auto started = audio::start(host);
  if (!started.ok()) {
    ++release.failed;
    return;
  }
  auto& [capture, receiver] = started.value();
  auto outcome = testing::start(backend::session(backend, std::move(receiver)));
  auto peer = server.next_peer(kBound);
  const auto binary_frames = [](const std::vector<testing::Frame>& frames) {
    return std::count_if(frames.begin(), frames.end(),
                         [](const testing::Frame& f) { return f.opcode == testing::Opcode::Binary; });
  };
  if (!peer || !peer->wait_for([&](const auto& frames) { return binary_frames(frames) >= 6; }, kBound)) {
    std::fprintf(stderr, "the session did not stream audio\n");
    ++release.failed;
    capture.stop();
    if (peer) peer->close_tcp();
    outcome.wait_for(kBound);
    return;
  }
  const auto released = Clock::now();
  std::optional<Clock::time_point> received;
  capture.stop();
  // The predicate runs on this thread each time the server has read a frame.
  const bool stopped = peer->wait_for(
      [&](const std::vector<testing::Frame>& frames) {
        if (!received && std::any_of(frames.begin(), frames.end(), is_stop)) received = Clock::now();
        return received.has_value();
      },
      kBound);
  peer->send_text(R"({"type":"final","text":"bench"})");
  const bool ended = outcome.wait_for(kBound) == std::future_status::ready;
  if (!stopped || !ended) {
    std::fprintf(stderr, "the stop message did not arrive or the session did not end\n");
    ++release.failed;
    peer->close_tcp();
    return;
  }
  if (auto result = outcome.get(); !result || !result->ok()) {
    std::fprintf(stderr, "session failed: %s\n", result ? result->message().c_str() : "no result");
    ++release.failed;
    return;
  }
  release.values.push_back(ms(*received - released));
  peer->wait_closed(kBound);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const char* fifo = std::getenv("TELLARINE_TEST_MIC_FIFO");
  if (fifo == nullptr) {
    std::fprintf(stderr, "Run inside scripts/with-test-services.sh: TELLARINE_TEST_MIC_FIFO is not set.\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  MicWriter writer(fifo, std::chrono::milliseconds(10));

  auto first = std::make_shared<FirstSample>();
  auto host = std::make_shared<StampingHost>(first);
  testing::WsTestServer server;
  auto backend = backend::Backend::create(server.origin(), "");
  if (!backend.ok()) {
    std::fprintf(stderr, "%s\n", backend.message().c_str());
    return 2;
  }

  Samples press, release_capture, release_wire;
  // One warm-up of each, not counted: the first connection to the daemon and the pool's start.
  {
    Samples ignored_a, ignored_b;
    measure_capture(host, *first, ignored_a, ignored_b);
    measure_stop_on_wire(host, server, backend.value(), ignored_a);
  }
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(kPause);
    measure_capture(host, *first, press, release_capture);
    std::this_thread::sleep_for(kPause);
    measure_stop_on_wire(host, server, backend.value(), release_wire);
  }

  print_header();
  print_row("press -> first captured sample", std::move(press));
  print_row("release -> capture channel closed", std::move(release_capture));
  print_row("release -> stop message on the wire", std::move(release_wire));
  return 0;
}
