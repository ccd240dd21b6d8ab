// The byte through which a capture's stream callbacks tell the capture thread
// that audio was lost or the stream failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tellarine::audio {

enum class CaptureState : std::uint8_t {
  Running = 0,       // no failure seen
  Overrun = 1,       // the ring was full and device audio was dropped
  StreamFailed = 2,  // the audio layer reported a stream error
};

// A shared handle to one capture's status byte, created `Running`. Copies
// share the byte. `store` from the stream callbacks (any thread), `load` from
// the capture thread; plain atomic stores and loads, never reset, the later
// store wins.
class CaptureStatus {
 public:
  CaptureStatus() : byte_(std::make_shared<std::atomic<std::uint8_t>>(0)) {}

  void store(CaptureState state) const {
    byte_->store(static_cast<std::uint8_t>(state), std::memory_order_release);
  }
  std::uint8_t load() const { return byte_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> byte_;
};

}  // namespace tellarine::audio
