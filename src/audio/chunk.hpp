// What one capture hands to the backend exchange: a bounded channel of
// chunks, 16 kHz mono signed 16-bit little-endian PCM, of which only the last
// may be a short chunk or an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "runtime/bounded.hpp"

namespace tellarine::audio {

// 150 slots for chunks and one kept free for a final error text.
inline constexpr std::size_t CHANNEL_CAPACITY = 151;

struct PcmChunk {
  std::vector<std::uint8_t> bytes;
};

// One of the capture's messages; always the last item of its capture.
struct CaptureError {
  std::string message;
};

using AudioChunk = std::variant<PcmChunk, CaptureError>;
using AudioSender = runtime::BoundedSender<AudioChunk>;
using AudioReceiver = runtime::BoundedReceiver<AudioChunk>;

inline std::pair<AudioSender, AudioReceiver> audio_channel() {
  return runtime::bounded<AudioChunk>(CHANNEL_CAPACITY);
}

}  // namespace tellarine::audio
