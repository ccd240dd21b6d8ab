// The audio input layer as the capture sees it: the default input device, its
// default configuration, and input streams that hand device buffers to a data
// callback and failures to an error callback. The real layer runs on
// PulseAudio (platform/linux), the scripted one in tests (platform/sim).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tellarine::platform {

// The sample formats a device can deliver, in the layer's order. Samples are
// in the machine's byte order; the 24-bit forms sit in the low bits of a
// 4-byte container. `Other` is any format the layer cannot name here.
// Calls X(NAME) for each supported sample format, for code that must name
// every one of them.
#define TELLARINE_FOR_EACH_SAMPLE_FORMAT(X) \
  X(I8) X(I16) X(I24) X(I32) X(I64) X(U8) X(U16) X(U24) X(U32) X(U64) X(F32) X(F64)

enum class SampleFormat : std::uint8_t {
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, Other,
};

// Bytes of one sample of `format`; 0 for `Other`.
constexpr std::size_t sample_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: case SampleFormat::U8: return 1;
    case SampleFormat::I16: case SampleFormat::U16: return 2;
    case SampleFormat::I24: case SampleFormat::U24:
    case SampleFormat::I32: case SampleFormat::U32: case SampleFormat::F32: return 4;
    case SampleFormat::I64: case SampleFormat::U64: case SampleFormat::F64: return 8;
    case SampleFormat::Other: return 0;
  }
  return 0;
}

// What a device offers by default.
struct InputConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Other;
};

// What a stream is built with; the buffer size is always the layer's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// One device buffer: `sample_count` interleaved samples of the stream's format
// at `samples`, which need not be aligned for the sample type. Runs on the
// layer's audio thread, under its deadline: it must not allocate, lock or wait.
using InputDataCallback = std::function<void(const void* samples, std::size_t sample_count)>;
// Any failure of a running stream, with the layer's text. Runs on a thread of the layer.
using StreamErrorCallback = std::function<void(std::string_view error)>;

// A built input stream. Owned by one thread (the capture thread). Destroying
// it stops it; once the destructor has returned, none of its callbacks runs
// any more, and none is running.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering buffers; the layer's error text on failure.
  [[nodiscard]] virtual Status play() = 0;
};

// The default input device. Owned by one thread (the capture thread).
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The device's default configuration, or the layer's error text.
  [[nodiscard]] virtual Result<InputConfig> default_input_config() = 0;
  // A stream that delivers buffers of `format` with `config`, with no time limit,
  // or the layer's error text. It delivers nothing until `play`.
  [[nodiscard]] virtual Result<std::unique_ptr<InputStream>> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputDataCallback data,
      StreamErrorCallback error) = 0;
};

// The default audio host. Any thread; each call stands on its own.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default input device, or nullptr when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace tellarine::platform
