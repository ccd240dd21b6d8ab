// Capture from PulseAudio with its threaded main loop: the host, its devices
// and the sample formats they capture in. The host keeps one connection to the
// server between captures (connection.hpp) and opens a new one only when the
// server went away; devices and streams (record_stream.hpp) share it, and
// what the server said about its sources is kept on it (sources.hpp).
#include "platform/linux/audio/audio_input.hpp"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/linux/audio/connection.hpp"
#include "platform/linux/audio/record_stream.hpp"
#include "platform/linux/audio/sources.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

using pulse::Connection;
using pulse::KeptConnection;
using pulse::known_source;
using pulse::Lock;
using pulse::PulseStream;
using pulse::query_default_source;

// The format a source's samples reach the capture in. PulseAudio converts a
// record stream to the format it is asked for (`request_for`), so a source in
// a format the capture does not take is captured in the nearest one it does:
// packed 24-bit and 24 bits in a 32-bit word as 32-bit (PulseAudio leaves the
// top byte of that container unspecified), A-law and µ-law as the 16-bit
// linear samples they encode, the opposite byte order as the machine's own.
SampleFormat capture_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return SampleFormat::Other;
  }
}

std::optional<pa_sample_format_t> request_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  Result<InputConfig> default_input_config() override {
    Lock lock(connection_->loop());
    auto answer = known_source(*connection_, source_);
    if (!answer) return Failure{connection_->error_text()};
    if (!answer->found) return Failure{"The source " + source_ + " is gone."};
    return InputConfig{answer->sample_spec.rate, answer->sample_spec.channels, capture_format(answer->sample_spec.format)};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                          InputDataCallback data,
                                                          StreamErrorCallback error) override {
    auto request = request_for(format);
    if (!request) return Failure{"PulseAudio cannot deliver this sample format."};
    pa_sample_spec sample_spec{*request, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec)) {
      return Failure{"PulseAudio cannot deliver this stream configuration."};
    }
    auto stream = std::make_unique<PulseStream>(connection_, pa_sample_size(&sample_spec), std::move(data), std::move(error));
    if (auto connected = stream->connect(source_, sample_spec); !connected.ok()) return connected.failure();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
};

class PulseAudioHost final : public AudioHost {
 public:
  explicit PulseAudioHost(std::optional<std::string> source) : source_(std::move(source)) {}

  // A server that went away a moment ago is known to the kept connection
  // only once the connection's own thread has run, so every press asks the
  // server once, for its default source, whether or not that name is used.
  // A connection that this question finds broken is replaced once: a
  // restarted server answers the new one, a stopped one refuses it.
  std::unique_ptr<InputDevice> default_input_device() override {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto connection = connection_.acquire();
      if (!connection) return nullptr;
      std::string name;
      {
        Lock lock(connection->loop());
        auto default_name = query_default_source(*connection);
        if (!default_name && connection->broken()) continue;
        name = source_.value_or(default_name.value_or(""));
        if (!default_name || name.empty()) return nullptr;
        // PulseAudio falls back to a sink's monitor when there is no real
        // source; capturing the desktop's own sound is not a microphone.
        auto answer = known_source(*connection, name);
        if (!answer || !answer->found || answer->monitor) return nullptr;
      }
      return std::make_unique<PulseDevice>(std::move(connection), std::move(name));
    }
    return nullptr;
  }

 private:
  std::optional<std::string> source_;
  KeptConnection connection_;
};

}  // namespace

std::shared_ptr<platform::AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(std::nullopt); }

std::shared_ptr<platform::AudioHost> make_pulse_audio_host(std::string source_name) {
  return std::make_shared<PulseAudioHost>(std::move(source_name));
}

}  // namespace tellarine::platform::linux_desktop
