// Capture through the real PulseAudio layer: a daemon with a pipe source fed
// a known tone, a sine source, and sources loaded and unloaded by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "audio/sample_ring.hpp"
#include "platform/linux/audio/audio_input.hpp"
#include "support/desktop_services.hpp"

// libpulse is not built for ThreadSanitizer: the hand-over of its own
// mutexes between its main loop thread and ours is invisible to it. Only
// that function is excluded; races in the callbacks it runs still show.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\nrace:pa_mutex_unlock\n"; }

namespace tellarine::audio {
namespace {

using namespace std::chrono_literals;
using platform::linux_desktop::make_pulse_audio_host;

constexpr auto kBound = 10s;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool pulse_running() {
  const std::string runtime = env("XDG_RUNTIME_DIR");
  return !runtime.empty() && std::filesystem::exists(runtime + "/pulse/native");
}

#define REQUIRE_PULSE() TELLARINE_REQUIRE_SERVICE(pulse_running(), "PulseAudio daemon")

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A PulseAudio module loaded for one test.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& arguments) : index_(run("pactl load-module " + arguments)) {}
  ~LoadedModule() { unload(); }
  bool loaded() const { return !index_.empty(); }
  void unload() {
    if (!index_.empty()) run("pactl unload-module " + std::exchange(index_, ""));
  }

 private:
  std::string index_;
};

// Appends one sample, a value in [-1, 1], to a block in a source's format.
using Encoder = void (*)(double value, std::vector<std::uint8_t>& block);

// The low `bytes` bytes of `value`, least significant first or last.
void append_integer(std::vector<std::uint8_t>& block, std::int64_t value, int bytes, bool big_endian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big_endian ? bytes - 1 - i : i);
    block.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

std::int64_t scaled(double value, int bits) {
  const double full = std::ldexp(1.0, bits - 1);
  return std::min<std::int64_t>(std::llround(full * value), static_cast<std::int64_t>(full) - 1);
}

void append_float(std::vector<std::uint8_t>& block, double value, bool big_endian) {
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
  append_integer(block, bits, 4, big_endian);
}

// G.711 from 16-bit linear samples, as the ITU-T reference encodes it. The
// segment is the first whose end is at or above the magnitude; 8 means beyond
// the last, where the code is the largest of its sign.
int segment_of(int magnitude, const int (&ends)[8]) {
  int segment = 0;
  while (segment < 8 && magnitude > ends[segment]) ++segment;
  return segment;
}

std::uint8_t alaw(std::int16_t sample) {
  static constexpr int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  const int mask = sample < 0 ? 0x55 : 0xD5;
  const int value = sample < 0 ? -(sample >> 3) - 1 : sample >> 3;
  const int segment = segment_of(value, kSegmentEnd);
  if (segment == 8) return static_cast<std::uint8_t>(0x7F ^ mask);
  const int mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0xF;
  return static_cast<std::uint8_t>(((segment << 4) | mantissa) ^ mask);
}

std::uint8_t ulaw(std::int16_t sample) {
  static constexpr int kSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  const int mask = sample < 0 ? 0x7F : 0xFF;
  const int value = std::min(sample < 0 ? -(sample >> 2) : sample >> 2, 8159) + (0x84 >> 2);
  const int segment = segment_of(value, kSegmentEnd);
  if (segment == 8) return static_cast<std::uint8_t>(0x7F ^ mask);
  return static_cast<std::uint8_t>(((segment << 4) | ((value >> (segment + 1)) & 0xF)) ^ mask);
}

void s16le(double v, std::vector<std::uint8_t>& b) { append_integer(b, scaled(v, 16), 2, false); }
void s16be(double v, std::vector<std::uint8_t>& b) { append_integer(b, scaled(v, 16), 2, true); }
void s24_32le(double v, std::vector<std::uint8_t>& b) { append_integer(b, scaled(v, 24), 4, false); }
void s24_32be(double v, std::vector<std::uint8_t>& b) { append_integer(b, scaled(v, 24), 4, true); }
void s32be(double v, std::vector<std::uint8_t>& b) { append_integer(b, scaled(v, 32), 4, true); }
void float32le(double v, std::vector<std::uint8_t>& b) { append_float(b, v, false); }
void float32be(double v, std::vector<std::uint8_t>& b) { append_float(b, v, true); }
void alaw8(double v, std::vector<std::uint8_t>& b) { b.push_back(alaw(static_cast<std::int16_t>(scaled(v, 16)))); }
void ulaw8(double v, std::vector<std::uint8_t>& b) { b.push_back(ulaw(static_cast<std::int16_t>(scaled(v, 16)))); }

// Writes a 440 Hz tone at half of full scale, in real time, into a pipe
// source's FIFO until stopped, in the source's format. Paced as a microphone
// is: one 10 ms block per period, and what cannot go out in its period is
// lost, never written in a burst afterwards, which could exceed what the
// capture is built to hold and which no real source hands over. Two bursts
// are avoided: the periods a stall of this thread let pass, and the backlog a
// FIFO would collect while the server does not read it (a pipe source reads
// only while a stream records from it), delivered at once when one starts.
class ToneWriter {
 public:
  ToneWriter(std::string fifo, int channels, Encoder encode)
      : thread_([this, fifo, channels, encode] { write(fifo, channels, encode); }) {
    // A source unloaded by the test leaves the FIFO without a reader.
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~ToneWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void write(const std::string& fifo, int channels, Encoder encode) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    // The smallest pipe the kernel makes (one page, a few periods), as small
    // as a device's buffer. It fails only while the FIFO holds more than
    // that, when the pacing still bounds what comes. The size belongs to the
    // FIFO, which the default source shares with other tests: it is given
    // back at the end.
    const int original_size = ::fcntl(fd, F_GETPIPE_SZ);
    (void)::fcntl(fd, F_SETPIPE_SZ, 4096);
    std::vector<std::uint8_t> block;
    std::size_t written = 0;  // frames of the tone gone into the FIFO
    constexpr auto kPeriod = 10ms;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      // A period late or more: start again from now.
      if (const auto now = std::chrono::steady_clock::now(); now >= next + kPeriod) next = now;
      block.clear();
      for (std::size_t i = 0; i < 480; ++i) {  // one period at 48 kHz
        const double value = 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(written + i) / 48000.0);
        for (int c = 0; c < channels; ++c) encode(value, block);
      }
      // At most a page, so the write is whole or refused (full FIFO). The
      // tone goes on from the last sample written: a lost block leaves no
      // seam in its waveform.
      if (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) written += 480;
      next += kPeriod;
      std::this_thread::sleep_until(next);
    }
    if (original_size > 0) (void)::fcntl(fd, F_SETPIPE_SZ, original_size);
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A pipe source of its own, loaded for one test, in a temporary directory.
class TestSource {
 public:
  TestSource(const std::string& tag, const std::string& format, int channels)
      : name_("tellarine_" + tag + "_" + std::to_string(getpid())),
        dir_(std::filesystem::temp_directory_path() / name_),
        module_((std::filesystem::create_directories(dir_),
                 "module-pipe-source source_name=" + name_ + " file=" + fifo() + " format=" + format +
                     " rate=48000 channels=" + std::to_string(channels))) {}
  ~TestSource() {
    module_.unload();
    // The server removes the FIFO it made once the unload comes round on its
    // main loop, which may be after `pactl` has returned: whichever of us
    // comes second finds it gone.
    std::error_code ignored;
    std::filesystem::remove(fifo(), ignored);
    std::filesystem::remove(dir_, ignored);
  }
  bool loaded() const { return module_.loaded(); }
  const std::string& name() const { return name_; }
  std::string fifo() const { return (dir_ / "fifo").string(); }
  void unload() { module_.unload(); }

 private:
  std::string name_;
  std::filesystem::path dir_;
  LoadedModule module_;
};

struct Captured {
  std::vector<std::int16_t> samples;
  std::vector<std::size_t> chunk_sizes;
  std::optional<std::string> error;
  bool ended = false;
};

// Takes what arrives until `until` says so (or the end), within the bound.
void take(AudioReceiver& receiver, Captured& captured, const std::function<bool()>& until) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline && !until()) {
    if (!receiver.ready()) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    auto item = receiver.take();
    if (!item) {
      captured.ended = true;
      return;
    }
    if (auto* pcm = std::get_if<PcmChunk>(&*item)) {
      captured.chunk_sizes.push_back(pcm->bytes.size());
      for (std::size_t i = 0; i + 1 < pcm->bytes.size(); i += 2) {
        captured.samples.push_back(static_cast<std::int16_t>(pcm->bytes[i] | (pcm->bytes[i + 1] << 8)));
      }
    } else {
      captured.error = std::get<CaptureError>(*item).message;
    }
  }
}

// Takes what arrives until a second of audio has come (or the end), then
// stops the capture and takes the flush.
Captured capture_a_second(std::shared_ptr<platform::AudioHost> host) {
  Captured captured;
  auto started = start(std::move(host));
  if (!started.ok()) {
    captured.error = started.message();
    return captured;
  }
  auto& [capture, receiver] = started.value();
  take(receiver, captured, [&] { return captured.samples.size() >= 16000; });
  capture.stop();
  take(receiver, captured, [] { return false; });
  return captured;
}

struct Tone {
  double frequency;
  double rms;
};

// Frequency by rising zero crossings and level as RMS, over the samples after
// the first 100 ms (the start of the stream and the filter's rise).
Tone analyse(const std::vector<std::int16_t>& samples) {
  const std::size_t begin = std::min<std::size_t>(1600, samples.size());
  std::size_t first = 0, last = 0, crossings = 0;
  double energy = 0;
  for (std::size_t i = begin + 1; i < samples.size(); ++i) {
    energy += static_cast<double>(samples[i]) * samples[i];
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  Tone tone{0, 0};
  if (crossings >= 2) tone.frequency = (crossings - 1) * 16000.0 / static_cast<double>(last - first);
  if (samples.size() > begin + 1) tone.rms = std::sqrt(energy / static_cast<double>(samples.size() - begin - 1));
  return tone;
}

void expect_chunking(const Captured& captured) {
  for (std::size_t i = 0; i + 1 < captured.chunk_sizes.size(); ++i) EXPECT_EQ(captured.chunk_sizes[i], 1280u);
  ASSERT_FALSE(captured.chunk_sizes.empty());
  EXPECT_GT(captured.chunk_sizes.back(), 0u);
  EXPECT_EQ(captured.chunk_sizes.back() % 2, 0u);
}

TEST(PulseCapture, DefaultSourceDeliversTheToneAt16kHz) {
  REQUIRE_PULSE();
  const std::string fifo = env("TELLARINE_TEST_MIC_FIFO");
  ASSERT_FALSE(fifo.empty()) << "TELLARINE_TEST_MIC_FIFO is not set";
  auto host = make_pulse_audio_host();
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.ok()) << config.message();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, platform::SampleFormat::I16);
  device.reset();

  ToneWriter writer(fifo, 2, s16le);
  const Captured captured = capture_a_second(host);
  EXPECT_TRUE(captured.ended);
  EXPECT_EQ(captured.error, std::nullopt);
  expect_chunking(captured);
  EXPECT_GE(captured.samples.size(), 16000u);  // the second it was stopped after, flush included
  const Tone tone = analyse(captured.samples);
  EXPECT_NEAR(tone.frequency, 440.0, 5.0);
  EXPECT_NEAR(tone.rms, 16384.0 / std::sqrt(2.0), 16384.0 / std::sqrt(2.0) * 0.05);
}

// A source in any of PulseAudio's formats is captured: those the capture
// takes as they come, and the others converted by the server to the nearest
// one it takes.
struct SourceFormat {
  const char* name;         // for the test's name and the source's
  const char* pipe_format;  // as module-pipe-source spells it
  Encoder encode;           // writes `pipe_format`
  // Packed 24-bit samples come from a remap source over an s16le pipe source:
  // PulseAudio 16's pipe source reads its FIFO into 4096-byte blocks and
  // aborts the server when a block ends inside a frame, which with 3-byte
  // samples happens within the first few reads.
  const char* remapped_to;
  platform::SampleFormat captured_as;
};

void PrintTo(const SourceFormat& format, std::ostream* out) { *out << format.name; }

class PulseSourceFormat : public ::testing::TestWithParam<SourceFormat> {};

TEST_P(PulseSourceFormat, DeliversTheToneAt16kHz) {
  REQUIRE_PULSE();
  const SourceFormat& param = GetParam();
  TestSource pipe(param.name, param.pipe_format, 1);
  ASSERT_TRUE(pipe.loaded());
  std::string source = pipe.name();
  std::optional<LoadedModule> remap;  // unloaded before the pipe source it takes from
  if (param.remapped_to != nullptr) {
    source += "_remapped";
    remap.emplace("module-remap-source source_name=" + source + " master=" + pipe.name() +
                  " format=" + param.remapped_to + " rate=48000 channels=1");
    ASSERT_TRUE(remap->loaded());
  }
  auto host = make_pulse_audio_host(source);
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.ok()) << config.message();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 1u);
  EXPECT_EQ(config->format, param.captured_as);
  device.reset();

  ToneWriter writer(pipe.fifo(), 1, param.encode);
  const Captured captured = capture_a_second(host);
  EXPECT_TRUE(captured.ended);
  EXPECT_EQ(captured.error, std::nullopt);
  expect_chunking(captured);
  EXPECT_GE(captured.samples.size(), 16000u);
  const Tone tone = analyse(captured.samples);
  EXPECT_NEAR(tone.frequency, 440.0, 5.0);
  EXPECT_NEAR(tone.rms, 16384.0 / std::sqrt(2.0), 16384.0 / std::sqrt(2.0) * 0.05);
}

using platform::SampleFormat;
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, PulseSourceFormat,
    ::testing::Values(SourceFormat{"float32le", "float32le", float32le, nullptr, SampleFormat::F32},
                      SourceFormat{"s24in32le", "s24-32le", s24_32le, nullptr, SampleFormat::I32},
                      SourceFormat{"s16be", "s16be", s16be, nullptr, SampleFormat::I16},
                      SourceFormat{"s24in32be", "s24-32be", s24_32be, nullptr, SampleFormat::I32},
                      SourceFormat{"s32be", "s32be", s32be, nullptr, SampleFormat::I32},
                      SourceFormat{"float32be", "float32be", float32be, nullptr, SampleFormat::F32},
                      SourceFormat{"alaw", "alaw", alaw8, nullptr, SampleFormat::I16},
                      SourceFormat{"ulaw", "ulaw", ulaw8, nullptr, SampleFormat::I16},
                      SourceFormat{"s24le", "s16le", s16le, "s24le", SampleFormat::I32},
                      SourceFormat{"s24be", "s16le", s16le, "s24be", SampleFormat::I32}),
    [](const ::testing::TestParamInfo<SourceFormat>& info) { return std::string(info.param.name); });

// The real layer with the capture thread held in `play`, after the stream
// has started, until the source has delivered more frames than the ring
// holds. Nothing takes from the ring before `play` returns, so it overflows
// however fast or slowly any thread runs.
class ConsumerHeldPastTheRing final : public platform::AudioHost {
 public:
  explicit ConsumerHeldPastTheRing(std::shared_ptr<platform::AudioHost> real) : real_(std::move(real)) {}

  std::unique_ptr<platform::InputDevice> default_input_device() override {
    auto device = real_->default_input_device();
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device));
  }

 private:
  using Frames = std::shared_ptr<std::atomic<std::uint64_t>>;

  class Stream final : public platform::InputStream {
   public:
    Stream(std::unique_ptr<platform::InputStream> real, Frames frames, std::uint64_t ring)
        : real_(std::move(real)), frames_(std::move(frames)), ring_(ring) {}

    Status play() override {
      Status played = real_->play();
      // Polled: the data callback runs on the layer's real-time thread, which must not wait for us.
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (played.ok() && frames_->load() <= ring_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      return played;
    }

   private:
    std::unique_ptr<platform::InputStream> real_;
    Frames frames_;
    std::uint64_t ring_;
  };

  class Device final : public platform::InputDevice {
   public:
    explicit Device(std::unique_ptr<platform::InputDevice> real) : real_(std::move(real)) {}

    Result<platform::InputConfig> default_input_config() override { return real_->default_input_config(); }

    Result<std::unique_ptr<platform::InputStream>> build_input_stream(
        const platform::StreamConfig& config, platform::SampleFormat format, platform::InputDataCallback data,
        platform::StreamErrorCallback error) override {
      auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
      const std::size_t channels = config.channels;
      // Counted after the capture's own callback has pushed the buffer.
      auto counted = [data = std::move(data), frames, channels](const void* samples, std::size_t count) {
        data(samples, count);
        frames->fetch_add(count / channels);
      };
      auto built = real_->build_input_stream(config, format, std::move(counted), std::move(error));
      if (!built.ok()) return built;
      return std::unique_ptr<platform::InputStream>(
          std::make_unique<Stream>(std::move(built.value()), std::move(frames), ring_capacity(config.sample_rate)));
    }

   private:
    std::unique_ptr<platform::InputDevice> real_;
  };

  std::shared_ptr<platform::AudioHost> real_;
};

TEST(PulseCapture, ConsumerHeldPastTheRingEndsWithAnOverrun) {
  REQUIRE_PULSE();
  const Captured captured = capture_a_second(std::make_shared<ConsumerHeldPastTheRing>(make_pulse_audio_host("sine440")));
  EXPECT_TRUE(captured.ended);
  // The status is read before the ring at every poll, so nothing of the lost audio comes first.
  EXPECT_TRUE(captured.samples.empty());
  EXPECT_EQ(captured.error, "Microphone audio could not be processed in time. Try again.");
}

TEST(PulseCapture, UnusableSourcesFailWithTheirMessages) {
  REQUIRE_PULSE();
  struct Case {
    const char* name;
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"a sink's monitor is no microphone", "vsink.monitor", "Connect a microphone to start dictation."},
      {"no such source", "tellarine_missing_source", "Connect a microphone to start dictation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captured captured = capture_a_second(make_pulse_audio_host(c.source));
    EXPECT_TRUE(captured.ended);
    EXPECT_TRUE(captured.samples.empty());
    EXPECT_EQ(captured.error, c.message);
  }
}

TEST(PulseCapture, VanishedSourceEndsWithTheDisconnectMessage) {
  REQUIRE_PULSE();
  TestSource source("gone", "s16le", 1);
  ASSERT_TRUE(source.loaded());
  ToneWriter writer(source.fifo(), 1, s16le);
  auto started = start(make_pulse_audio_host(source.name()));
  ASSERT_TRUE(started.ok()) << started.message();
  auto& [capture, receiver] = started.value();
  Captured captured;
  take(receiver, captured, [&] { return captured.chunk_sizes.size() >= 2; });
  ASSERT_GE(captured.chunk_sizes.size(), 2u);
  source.unload();
  take(receiver, captured, [] { return false; });
  EXPECT_TRUE(captured.ended);
  EXPECT_EQ(captured.error, "The microphone disconnected or stopped. Try again.");
}

TEST(PulseCapture, NoCallbackRunsAfterTheStreamIsDropped) {
  REQUIRE_PULSE();
  TestSource source("drop", "float32le", 1);
  ASSERT_TRUE(source.loaded());
  ToneWriter writer(source.fifo(), 1, float32le);
  auto host = make_pulse_audio_host(source.name());
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.ok()) << config.message();
  std::atomic<int> buffers{0};
  std::atomic<bool> dropped{false};
  std::atomic<int> after_drop{0};
  auto built = device->build_input_stream(
      {config->channels, config->sample_rate}, config->format,
      [&](const void*, std::size_t) {
        if (dropped) ++after_drop;
        ++buffers;
      },
      [&](std::string_view) {
        if (dropped) ++after_drop;
      });
  ASSERT_TRUE(built.ok()) << built.message();
  std::unique_ptr<platform::InputStream> stream = std::move(built.value());
  ASSERT_TRUE(stream->play().ok());
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (buffers < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GE(buffers, 10);
  stream.reset();
  dropped = true;
  const int at_drop = buffers;
  std::this_thread::sleep_for(200ms);  // the tone keeps coming meanwhile
  EXPECT_EQ(buffers, at_drop);
  EXPECT_EQ(after_drop, 0);
}

}  // namespace
}  // namespace tellarine::audio
