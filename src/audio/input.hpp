// The stream callbacks of a capture: every device buffer is mixed frame by
// frame to mono single precision and pushed into the sample ring; failures
// reach the capture thread only through the status byte.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "audio/sample_ring.hpp"
#include "audio/status.hpp"
#include "common/result.hpp"
#include "platform/audio_input.hpp"

namespace tellarine::audio {

// What the data callback carries. Used on the audio layer's thread only.
struct InputCallback {
  RingProducer ring;
  CaptureStatus status;
  std::size_t channels;  // at least 1
};

// One device buffer of `sample_count` interleaved samples of format `F` at
// `samples` (any alignment). Each whole frame becomes the mean of its samples,
// each converted to single precision, non-finite ones counted as 0 and the
// rest clamped to [-1, 1]; a trailing partial frame is ignored. When the ring
// is full, `Overrun` is stored and the rest of the buffer is dropped.
// Allocates nothing, locks nothing, never waits.
template <platform::SampleFormat F>
void on_input(InputCallback& state, const void* samples, std::size_t sample_count);

// Any stream error: stores `StreamFailed`; the error itself is not kept.
void on_stream_error(const CaptureStatus& status);

// Builds an input stream of format `F` whose data callback is `on_input<F>`
// over `ring` and whose error callback is `on_stream_error`, or the layer's
// error text. Capture thread.
template <platform::SampleFormat F>
Result<std::unique_ptr<platform::InputStream>> build_stream(
    platform::InputDevice& device, const platform::StreamConfig& config, RingProducer ring,
    CaptureStatus status);

}  // namespace tellarine::audio
