// The lock-free single-producer single-consumer ring of mono samples at the
// device rate, between the input callback and the chunker.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/lockfree/spsc_queue.hpp>

namespace tellarine::audio {

using SampleQueue = boost::lockfree::spsc_queue<float>;

// Half a second of mono audio at `rate`, at least one sample.
constexpr std::size_t ring_capacity(std::uint32_t rate) {
  return std::max<std::size_t>(rate / 2, 1);
}

// The producing end: owned by the input callback, used on the audio layer's
// thread only. Never allocates, locks or waits.
class RingProducer {
 public:
  explicit RingProducer(std::shared_ptr<SampleQueue> queue) : queue_(std::move(queue)) {}
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&&) noexcept = default;
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;

  // False when every slot is taken; nothing is overwritten.
  bool push(float sample) { return queue_->push(sample); }

 private:
  std::shared_ptr<SampleQueue> queue_;
};

// The consuming end: owned by the capture thread, used there only.
class RingConsumer {
 public:
  explicit RingConsumer(std::shared_ptr<SampleQueue> queue) : queue_(std::move(queue)) {}
  RingConsumer(RingConsumer&&) noexcept = default;
  RingConsumer& operator=(RingConsumer&&) noexcept = default;
  RingConsumer(const RingConsumer&) = delete;
  RingConsumer& operator=(const RingConsumer&) = delete;

  // The oldest sample, or false when the ring is empty.
  bool pop(float& sample) { return queue_->pop(sample); }
  // Up to `max` of the oldest samples into `out`; how many.
  std::size_t pop(float* out, std::size_t max) { return queue_->pop(out, max); }
  std::size_t available() const { return queue_->read_available(); }

 private:
  std::shared_ptr<SampleQueue> queue_;
};

// A new ring of `capacity` samples, split into its two ends.
inline std::pair<RingProducer, RingConsumer> make_sample_ring(std::size_t capacity) {
  auto queue = std::make_shared<SampleQueue>(capacity);
  return {RingProducer(queue), RingConsumer(queue)};
}

}  // namespace tellarine::audio
