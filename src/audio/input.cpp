// Conversion of the twelve sample formats and mixing to mono.
#include "audio/input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace tellarine::audio {
namespace {

using platform::SampleFormat;

// The smallest double that narrows to infinity when rounded to nearest
// single precision: FLT_MAX plus half a unit in its last place.
constexpr double kNarrowsToInfinity = 0x1p128 - 0x1p103;

// Per format: the container read from the buffer and its value in single
// precision. Integers become single precision with rounding to nearest and
// are then scaled by an exact power of two; unsigned forms are offset in
// integer arithmetic first.
template <SampleFormat F> struct Format;

// A signed integer carrying `Bits` significant bits, scaled by 2^(1 - Bits);
// the scale is exact in single precision for every width up to 64.
template <class R, int Bits> struct SignedFormat {
  using Raw = R;
  static constexpr float kScale = 1.0f / static_cast<float>(std::uint64_t{1} << (Bits - 1));
  static float to_float(Raw x) { return static_cast<float>(x) * kScale; }
};
template <> struct Format<SampleFormat::I8> : SignedFormat<std::int8_t, 8> {};
template <> struct Format<SampleFormat::I16> : SignedFormat<std::int16_t, 16> {};
template <> struct Format<SampleFormat::I24> : SignedFormat<std::int32_t, 24> {};
template <> struct Format<SampleFormat::I32> : SignedFormat<std::int32_t, 32> {};
template <> struct Format<SampleFormat::I64> : SignedFormat<std::int64_t, 64> {};

// An unsigned integer offset by its midpoint into the signed form of the same
// width; for the wide forms the subtraction wraps, which is exact.
template <class R, class Signed, int Bits> struct UnsignedFormat {
  using Raw = R;
  static float to_float(Raw x) {
    return SignedFormat<Signed, Bits>::to_float(static_cast<Signed>(x - (R{1} << (Bits - 1))));
  }
};
template <> struct Format<SampleFormat::U8> : UnsignedFormat<std::uint8_t, std::int8_t, 8> {};
template <> struct Format<SampleFormat::U16> : UnsignedFormat<std::uint16_t, std::int16_t, 16> {};
template <> struct Format<SampleFormat::U24> : UnsignedFormat<std::uint32_t, std::int32_t, 24> {};
template <> struct Format<SampleFormat::U32> : UnsignedFormat<std::uint32_t, std::int32_t, 32> {};
template <> struct Format<SampleFormat::U64> : UnsignedFormat<std::uint64_t, std::int64_t, 64> {};

template <> struct Format<SampleFormat::F32> {
  using Raw = float;
  static float to_float(Raw x) { return x; }
};
template <> struct Format<SampleFormat::F64> {
  using Raw = double;
  // Out-of-range narrowing is spelled out rather than left to the conversion,
  // which the language leaves undefined.
  static float to_float(Raw x) {
    if (std::fabs(x) >= kNarrowsToInfinity) return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(x));
    return static_cast<float>(x);
  }
};

}  // namespace

template <SampleFormat F>
void on_input(InputCallback& state, const void* samples, std::size_t sample_count) {
  using Raw = typename Format<F>::Raw;
  const std::size_t channels = state.channels;
  if (channels == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(samples);
  const std::size_t frames = sample_count / channels;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0.0;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      Raw raw;
      std::memcpy(&raw, bytes + (frame * channels + channel) * sizeof(Raw), sizeof(Raw));
      const float value = Format<F>::to_float(raw);
      if (std::isfinite(value)) sum += static_cast<double>(std::clamp(value, -1.0f, 1.0f));
    }
    if (!state.ring.push(static_cast<float>(sum / static_cast<double>(channels)))) {
      state.status.store(CaptureState::Overrun);
      return;
    }
  }
}

void on_stream_error(const CaptureStatus& status) { status.store(CaptureState::StreamFailed); }

template <SampleFormat F>
Result<std::unique_ptr<platform::InputStream>> build_stream(
    platform::InputDevice& device, const platform::StreamConfig& config, RingProducer ring,
    CaptureStatus status) {
  CaptureStatus error_status = status;
  // std::function needs a copyable target; the callback state itself is unique.
  auto callback = std::make_shared<InputCallback>(
      InputCallback{std::move(ring), std::move(status), config.channels});
  return device.build_input_stream(
      config, F,
      [callback](const void* samples, std::size_t count) { on_input<F>(*callback, samples, count); },
      [error_status](std::string_view) { on_stream_error(error_status); });
}

#define TELLARINE_AUDIO_FORMAT(F)                                                              \
  template void on_input<SampleFormat::F>(InputCallback&, const void*, std::size_t);           \
  template Result<std::unique_ptr<platform::InputStream>> build_stream<SampleFormat::F>(       \
      platform::InputDevice&, const platform::StreamConfig&, RingProducer, CaptureStatus);
TELLARINE_FOR_EACH_SAMPLE_FORMAT(TELLARINE_AUDIO_FORMAT)
#undef TELLARINE_AUDIO_FORMAT

}  // namespace tellarine::audio
