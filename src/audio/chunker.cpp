// Filter, resampler, quantisation and chunking, bit for bit as the backend
// expects them: every rounding step is written out in the order it happens.
#include "audio/chunker.hpp"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace tellarine::audio {
namespace {

constexpr double kTwoPiCutoff = 45238.93421169302;        // 2 * pi * 7200 as a double
constexpr double kInverseSqrtTwo = 0.7071067811865476;     // the double nearest 1/sqrt(2)

const char* const kCannotKeepUp =
    "The dictation connection could not keep up with the microphone. Try again.";
const char* const kSessionEnded = "The dictation session ended during capture.";

// One output sample from its value, written without branches: the sign and
// the rounding direction of audio are unpredictable, and a mispredicted
// branch costs more than this arithmetic.
inline std::int16_t quantise(double value) {
  value = std::clamp(value, -1.0, 1.0);
  // 32768 below zero, 32767 otherwise, so that -1 maps to -32768 and +1 to 32767.
  const double scale = 32767.0 + static_cast<double>(value < 0.0);
  const double scaled = value * scale;
  // Halves away from zero: the difference to the truncated value is exact at
  // these magnitudes, so this equals std::round without the library call.
  std::int32_t rounded = static_cast<std::int32_t>(scaled);
  const double fraction = scaled - static_cast<double>(rounded);
  rounded += static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
  return static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
}

// Low byte first.
inline void store(std::uint8_t* at, std::int16_t sample) {
  const auto bits = static_cast<std::uint16_t>(sample);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &bits, 2);
  } else {
    at[0] = static_cast<std::uint8_t>(bits & 0xff);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
  }
}

}  // namespace

LowPass LowPass::for_rate(std::uint32_t rate) {
  // The Audio EQ Cookbook low-pass; alpha is a product with the double
  // nearest 1/sqrt(2), not a division by sqrt(2), which differs in the last bit.
  const double w0 = kTwoPiCutoff / static_cast<double>(rate);
  const double s = std::sin(w0);
  const double c = std::cos(w0);
  const double alpha = s * kInverseSqrtTwo;
  const double a0 = alpha + 1.0;
  LowPass filter;
  filter.b1 = (1.0 - c) / a0;
  filter.a1 = (c * -2.0) / a0;
  filter.b0 = filter.b1 * 0.5;
  filter.a2 = (1.0 - alpha) / a0;
  return filter;
}

Chunker::Chunker(std::uint32_t source_rate, AudioSender& sender)
    : source_rate_(source_rate), sender_(sender) {
  assert(source_rate >= 1);
  if (source_rate > TARGET_RATE) lowpass_ = LowPass::for_rate(source_rate);
}

std::optional<std::string> Chunker::drain(RingConsumer& ring) {
  return lowpass_ ? drain_with<Loop::StraightLine>(ring) : drain_with<Loop::Plain>(ring);
}

std::optional<std::string> Chunker::drain_plain(RingConsumer& ring) {
  return lowpass_ ? drain_with<Loop::PlainFiltered>(ring) : drain_with<Loop::Plain>(ring);
}

// Input samples that complete the chunk being filled, from `buffered` bytes
// in it and `filled` units of the pending output sample: the ring is popped
// no further than that, so a refused send leaves every later sample in the ring.
std::uint64_t Chunker::inputs_until_full_chunk(std::size_t buffered, std::uint32_t filled) const {
  const std::uint64_t outputs = (CHUNK_BYTES - buffered) / 2;
  const std::uint64_t units = outputs * source_rate_ - filled;
  return (units + TARGET_RATE - 1) / TARGET_RATE;
}

// Every input sample brings TARGET_RATE units and every output sample needs
// source_rate units, so the bookkeeping is exact integer arithmetic and the
// output never drifts from 16000 samples per second of input. The running
// state lives in locals inside the loop: the byte stores into the chunk
// would otherwise force it back to memory after every output sample.
template <Chunker::Loop Kind>
std::optional<std::string> Chunker::drain_with(RingConsumer& ring) {
  constexpr bool kFiltered = Kind != Loop::Plain;
  constexpr std::size_t kBatch = 256;
  float batch[kBatch];
  LowPass filter = kFiltered ? *lowpass_ : LowPass{};
  std::uint32_t filled = filled_;
  double sum = sum_;
  const std::uint32_t rate = source_rate_;
  const double rate_as_double = static_cast<double>(rate);
  std::uint8_t* const chunk = buffer_.data();
  auto save = [&] {
    if constexpr (kFiltered) *lowpass_ = filter;
    filled_ = filled;
    sum_ = sum;
  };

  // A chunk left full by an earlier refusal goes first; there is no room for more.
  if (buffered_ == CHUNK_BYTES) {
    if (auto message = send_chunk()) return message;
  }
  for (;;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, inputs_until_full_chunk(buffered_, filled)));
    const std::size_t got = ring.pop(batch, want);
    if (got == 0) break;
    std::size_t buffered = buffered_;
    if constexpr (Kind == Loop::StraightLine) {
      // Above 16 kHz an input gives at most one output sample, and the batch
      // ends with the input that fills the chunk, so the inner loop of the
      // general case unrolls into one choice per input, with the same
      // operations in the same order; the chunk is sent after the batch.
      // (Choosing by selection, with an output computed for every input, was
      // tried and ran slower than this branch.)
      for (std::size_t i = 0; i < got; ++i) {
        const double x = filter.process(static_cast<double>(batch[i]));
        const std::uint32_t room = rate - filled;  // at least 1
        if (room > TARGET_RATE) {
          sum = static_cast<double>(TARGET_RATE) * x + sum;
          filled += TARGET_RATE;
        } else {
          sum = static_cast<double>(room) * x + sum;
          store(chunk + buffered, quantise(sum / rate_as_double));
          buffered += 2;
          // The rest of the input starts the next output from 0.
          filled = TARGET_RATE - room;
          sum = filled != 0 ? static_cast<double>(filled) * x + 0.0 : 0.0;
        }
      }
      buffered_ = buffered;
      if (buffered == CHUNK_BYTES) {
        if (auto message = send_chunk()) {
          save();
          return message;
        }
      }
    } else {
      for (std::size_t i = 0; i < got; ++i) {
        double x = static_cast<double>(batch[i]);
        if constexpr (kFiltered) x = filter.process(x);
        std::uint32_t units = TARGET_RATE;
        while (units != 0) {
          const std::uint32_t take = std::min(rate - filled, units);
          sum = static_cast<double>(take) * x + sum;
          filled += take;
          units -= take;
          if (filled == rate) {
            store(chunk + buffered, quantise(sum / rate_as_double));
            buffered += 2;
            filled = 0;
            sum = 0.0;
            if (buffered == CHUNK_BYTES) {
              buffered_ = buffered;
              if (auto message = send_chunk()) {
                save();
                return message;
              }
              buffered = buffered_;
            }
          }
        }
      }
      buffered_ = buffered;
    }
  }
  save();
  return std::nullopt;
}

void Chunker::emit(double value) {
  store(buffer_.data() + buffered_, quantise(value));
  buffered_ += 2;
}

std::optional<std::string> Chunker::send_chunk() {
  // The capture thread is the only sender, so the free slots read here can
  // only grow before the item is placed. The last slot stays for the final message.
  // A closed channel reports no free slots; that case is told by the failed
  // placing below, as the receiver being gone.
  if (!sender_.is_closed() && sender_.free_slots() < 2) return std::string(kCannotKeepUp);
  std::vector<std::uint8_t> bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
  buffered_ = 0;
  if (sender_.try_send(PcmChunk{std::move(bytes)}) != runtime::TrySend::Sent) {
    return std::string(kSessionEnded);
  }
  return std::nullopt;
}

std::optional<std::string> Chunker::finish() && {
  if (buffered_ == CHUNK_BYTES) {
    if (auto message = send_chunk()) return message;
  }
  if (filled_ > 0) {
    // The mean of the partial interval, not a fraction of a full one.
    emit(sum_ / static_cast<double>(filled_));
    filled_ = 0;
    sum_ = 0.0;
    if (buffered_ == CHUNK_BYTES) {
      if (auto message = send_chunk()) return message;
    }
  }
  if (buffered_ > 0) return send_chunk();
  return std::nullopt;
}

}  // namespace tellarine::audio
