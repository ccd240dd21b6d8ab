// Capture through the real PulseAudio layer: a daemon with a pipe source fed
// a known tone, a sine source, and sources loaded and unloaded by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "platform/linux/audio_input.hpp"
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

// Writes a 440 Hz tone at half of full scale, in real time, into a pipe
// source's FIFO until stopped: s16le, or float32le when `as_float`.
class ToneWriter {
 public:
  ToneWriter(std::string fifo, int channels, bool as_float = false)
      : thread_([this, fifo, channels, as_float] { write(fifo, channels, as_float); }) {
    // A source unloaded by the test leaves the FIFO without a reader.
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~ToneWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void write(const std::string& fifo, int channels, bool as_float) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    std::vector<std::uint8_t> block;
    std::size_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      block.clear();
      for (int i = 0; i < 480; ++i, ++frame) {  // 10 ms
        const double value = 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(frame) / 48000.0);
        for (int c = 0; c < channels; ++c) {
          if (as_float) {
            const float sample = static_cast<float>(value);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sample);
            block.insert(block.end(), bytes, bytes + sizeof sample);
          } else {
            const auto sample = static_cast<std::int16_t>(std::lround(32768.0 * value));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sample);
            block.insert(block.end(), bytes, bytes + sizeof sample);
          }
        }
      }
      (void)!::write(fd, block.data(), block.size());
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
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
    std::filesystem::remove_all(dir_);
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

// About a second of capture, then the stop and the flush.
Captured capture_for_a_second(std::shared_ptr<platform::AudioHost> host) {
  Captured captured;
  auto started = start(std::move(host));
  if (!started.ok()) {
    captured.error = started.message();
    return captured;
  }
  auto& [capture, receiver] = started.value();
  const auto stop_at = std::chrono::steady_clock::now() + 1s;
  take(receiver, captured, [&] { return std::chrono::steady_clock::now() >= stop_at; });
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

  ToneWriter writer(fifo, 2);
  const Captured captured = capture_for_a_second(host);
  EXPECT_TRUE(captured.ended);
  EXPECT_EQ(captured.error, std::nullopt);
  expect_chunking(captured);
  EXPECT_GT(captured.samples.size(), 12000u);  // at least three quarters of a second at 16 kHz
  const Tone tone = analyse(captured.samples);
  EXPECT_NEAR(tone.frequency, 440.0, 5.0);
  EXPECT_NEAR(tone.rms, 16384.0 / std::sqrt(2.0), 16384.0 / std::sqrt(2.0) * 0.05);
}

TEST(PulseCapture, FloatMonoSourceDeliversTheTone) {
  REQUIRE_PULSE();
  TestSource source("float", "float32le", 1);
  ASSERT_TRUE(source.loaded());
  auto host = make_pulse_audio_host(source.name());
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.ok()) << config.message();
  EXPECT_EQ(config->channels, 1u);
  EXPECT_EQ(config->format, platform::SampleFormat::F32);
  device.reset();

  ToneWriter writer(source.fifo(), 1, true);
  const Captured captured = capture_for_a_second(host);
  EXPECT_TRUE(captured.ended);
  EXPECT_EQ(captured.error, std::nullopt);
  expect_chunking(captured);
  EXPECT_GT(captured.samples.size(), 12000u);
  const Tone tone = analyse(captured.samples);
  EXPECT_NEAR(tone.frequency, 440.0, 5.0);
  EXPECT_NEAR(tone.rms, 16384.0 / std::sqrt(2.0), 16384.0 / std::sqrt(2.0) * 0.05);
}

// The sine source posts two seconds at a time, more than the half second the
// ring holds: the real layer's way to an overrun.
TEST(PulseCapture, SourceThatBurstsMoreThanTheRingEndsWithAnOverrun) {
  REQUIRE_PULSE();
  const Captured captured = capture_for_a_second(make_pulse_audio_host("sine440"));
  EXPECT_TRUE(captured.ended);
  EXPECT_EQ(captured.error, "Microphone audio could not be processed in time. Try again.");
}

TEST(PulseCapture, UnusableSourcesFailWithTheirMessages) {
  REQUIRE_PULSE();
  TestSource packed("packed", "s24le", 1);
  ASSERT_TRUE(packed.loaded());
  struct Case {
    const char* name;
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"packed 24-bit samples", packed.name(), "This microphone's sample format is unsupported."},
      {"a sink's monitor is no microphone", "vsink.monitor", "Connect a microphone to start dictation."},
      {"no such source", "tellarine_missing_source", "Connect a microphone to start dictation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captured captured = capture_for_a_second(make_pulse_audio_host(c.source));
    EXPECT_TRUE(captured.ended);
    EXPECT_TRUE(captured.samples.empty());
    EXPECT_EQ(captured.error, c.message);
  }
}

TEST(PulseCapture, VanishedSourceEndsWithTheDisconnectMessage) {
  REQUIRE_PULSE();
  TestSource source("gone", "s16le", 1);
  ASSERT_TRUE(source.loaded());
  ToneWriter writer(source.fifo(), 1);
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
  ToneWriter writer(source.fifo(), 1, true);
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
