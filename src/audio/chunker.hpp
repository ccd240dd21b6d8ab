// The way from device-rate mono samples to the backend's PCM: a low-pass
// filter above 16 kHz, an exact rational resampler that averages the input
// over each output interval, quantisation to signed 16-bit, and 40 ms chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/chunk.hpp"
#include "audio/sample_ring.hpp"

namespace tellarine::audio {

inline constexpr std::uint32_t TARGET_RATE = 16000;
inline constexpr std::size_t CHUNK_BYTES = 1280;  // 640 samples, 40 ms
inline constexpr double LOWPASS_CUTOFF_HZ = 7200.0;

// A biquad low-pass (cut-off 7200 Hz, Q = 1/sqrt(2)) in transposed direct
// form II; coefficients are divided by a0 and b2 equals b0.
struct LowPass {
  double b0 = 0, b1 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  static LowPass for_rate(std::uint32_t rate);
  double process(double x) {
    const double y = z1 + b0 * x;
    z1 = (b1 * x - a1 * y) + z2;
    z2 = b0 * x - a2 * y;
    return y;
  }
};

// One per capture, used on the capture thread only. It refers to the capture
// thread's sender, which must outlive it.
class Chunker {
 public:
  // `source_rate` is the device rate, at least 1.
  Chunker(std::uint32_t source_rate, AudioSender& sender);

  // Moves every sample now in the ring through the filter and resampler and
  // places each full chunk; a message ends it at once, leaving the rest of the
  // ring in place.
  [[nodiscard]] std::optional<std::string> drain(RingConsumer& ring);

  // The same as `drain`, through the general loop at every rate: the
  // reference that the faster loop above 16 kHz must match bit for bit.
  [[nodiscard]] std::optional<std::string> drain_plain(RingConsumer& ring);

  // After the last drain: emits the pending partial output sample (the mean of
  // its partial interval) and places the last, possibly shorter, chunk.
  [[nodiscard]] std::optional<std::string> finish() &&;

  const std::optional<LowPass>& lowpass() const { return lowpass_; }

 private:
  // Plain: any rate, unfiltered; PlainFiltered: the general loop with the
  // filter; StraightLine: above 16 kHz only, one output at most per input.
  enum class Loop { Plain, PlainFiltered, StraightLine };
  template <Loop Kind>
  std::optional<std::string> drain_with(RingConsumer& ring);
  std::uint64_t inputs_until_full_chunk(std::size_t buffered, std::uint32_t filled) const;
  void emit(double value);
  std::optional<std::string> send_chunk();

  std::optional<LowPass> lowpass_;
  std::uint32_t source_rate_;
  std::uint32_t filled_ = 0;  // units gathered for the pending output sample
  double sum_ = 0.0;          // its weighted sum
  std::array<std::uint8_t, CHUNK_BYTES> buffer_{};
  std::size_t buffered_ = 0;
  AudioSender& sender_;
};

}  // namespace tellarine::audio
