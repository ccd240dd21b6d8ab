// Parking the capture thread between polls, so that its owner can wake it at
// once instead of waiting out the sleep. No lock: one atomic word and the
// futex it doubles as.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tellarine::audio {

// `park_for` on the parked thread only; `unpark` from any thread. An unpark
// that comes before the park is kept, so the next park returns at once.
class Parker {
 public:
  // Returns after `timeout`, after an unpark, or spuriously earlier.
  void park_for(std::chrono::nanoseconds timeout);
  void unpark();

 private:
  static constexpr std::int32_t kEmpty = 0;
  static constexpr std::int32_t kParked = -1;
  static constexpr std::int32_t kNotified = 1;
  std::atomic<std::int32_t> state_{kEmpty};
};

}  // namespace tellarine::audio
