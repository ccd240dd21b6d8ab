// The capture thread's steps, in the order that keeps every failure behind
// the chunks already placed and never opens a device for a stopped capture.
#include "audio/capture_thread.hpp"

#include <memory>
#include <utility>

#include "audio/chunker.hpp"
#include "audio/input.hpp"
#include "audio/sample_ring.hpp"

namespace tellarine::audio {
namespace {

using platform::SampleFormat;
using StreamResult = Result<std::unique_ptr<platform::InputStream>>;

std::optional<StreamResult> build_for_format(SampleFormat format, platform::InputDevice& device,
                                             const platform::StreamConfig& config, RingProducer ring,
                                             CaptureStatus status) {
  switch (format) {
#define TELLARINE_AUDIO_FORMAT(F) \
  case SampleFormat::F: return build_stream<SampleFormat::F>(device, config, std::move(ring), std::move(status));
    TELLARINE_FOR_EACH_SAMPLE_FORMAT(TELLARINE_AUDIO_FORMAT)
#undef TELLARINE_AUDIO_FORMAT
    case SampleFormat::Other: break;
  }
  return std::nullopt;
}

bool ended(const std::atomic<bool>& stop_flag, const AudioSender& sender) {
  return stop_flag.load(std::memory_order_acquire) || sender.is_closed();
}

}  // namespace

std::optional<std::string> check_status(const CaptureStatus& status) {
  switch (status.load()) {
    case static_cast<std::uint8_t>(CaptureState::Overrun):
      return "Microphone audio could not be processed in time. Try again.";
    case static_cast<std::uint8_t>(CaptureState::StreamFailed):
      return "The microphone disconnected or stopped. Try again.";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> capture_loop(platform::AudioHost& host, const std::atomic<bool>& stop_flag,
                                        Parker& parker, AudioSender& sender, OpenedDevice& opened) {
  if (ended(stop_flag, sender)) return std::nullopt;

  opened.device = host.default_input_device();
  if (!opened.device) return "Connect a microphone to start dictation.";
  platform::InputDevice& device = *opened.device;

  auto config = device.default_input_config();
  if (!config.ok()) return "Could not read the microphone format. " + config.message();
  const std::uint32_t rate = config->sample_rate;
  const std::uint16_t channels = config->channels;
  if (rate == 0 || channels == 0) return "The microphone reported an invalid audio format.";

  auto [producer, consumer] = make_sample_ring(ring_capacity(rate));
  CaptureStatus status;
  const platform::StreamConfig stream_config{channels, rate};

  auto built = build_for_format(config->format, device, stream_config, std::move(producer), status);
  if (!built) return "This microphone's sample format is unsupported.";
  if (!built->ok()) return "Could not open the microphone. " + built->message();
  // From here on every return destroys the stream (and with it every callback)
  // before the capture thread hands the result on.
  std::unique_ptr<platform::InputStream> stream = std::move(built->value());

  if (ended(stop_flag, sender)) return std::nullopt;

  Chunker chunker(rate, sender);
  if (auto played = stream->play(); !played.ok()) {
    return "Could not start the microphone. " + played.message();
  }

  while (!stop_flag.load(std::memory_order_acquire) && !sender.is_closed()) {
    if (auto message = check_status(status)) return message;
    if (auto message = chunker.drain(consumer)) return message;
    parker.park_for(POLL_INTERVAL);
  }

  stream.reset();
  if (sender.is_closed()) return std::nullopt;

  // Stopped: the stream is gone, so what the ring holds now is all there is.
  if (auto message = check_status(status)) return message;
  if (auto message = chunker.drain(consumer)) return message;
  return std::move(chunker).finish();
}

void capture_thread(platform::AudioHost& host, const std::atomic<bool>& stop_flag, Parker& parker,
                    AudioSender sender) {
  OpenedDevice opened;
  if (auto message = capture_loop(host, stop_flag, parker, sender, opened)) {
    // Chunks never take the last slot, so this finds room while the receiver listens.
    (void)sender.try_send(CaptureError{std::move(*message)});
  }
  sender.close();
  // `opened` goes last: the audio layer's teardown runs after the end of the stream.
}

}  // namespace tellarine::audio
