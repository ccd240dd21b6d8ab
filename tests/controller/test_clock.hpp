// A manual clock whose readings can run ahead of its timers: a test can make
// a release instant and a passed deadline both due at one look of a biased
// wait, which firing the timer first would turn into a race. It also tells
// when a wait has armed its deadline and looked at the time since.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "runtime/clock.hpp"

namespace tellarine::controller::test {

// Thread-safe.
class TestClock final : public runtime::ManualClock {
 public:
  runtime::Instant now() const override {
    std::lock_guard lock(mutex_);
    ++readings_;
    read_.notify_all();
    return ahead_ ? *ahead_ : ManualClock::now();
  }

  runtime::Subscription notify_at(runtime::Instant at, std::function<void()> fire) override {
    auto subscription = ManualClock::notify_at(at, std::move(fire));
    std::lock_guard lock(mutex_);
    readings_at_arming_[at] = readings_;
    read_.notify_all();
    return subscription;
  }

  // Waits (at most `bound`) until a timer for `at` has been armed and the
  // clock has been read since. A biased wait subscribes to its sources and
  // then looks at all of them once more before it parks; a deadline at `at`
  // that is its only reader of the clock has then had that last look, and the
  // wait sleeps until one of its sources wakes it.
  bool wait_until_read_after_arming(runtime::Instant at,
                                    std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, bound, [&] {
      auto armed = readings_at_arming_.find(at);
      return armed != readings_at_arming_.end() && readings_ > armed->second;
    });
  }

  // How often the clock has been read so far, and a wait (at most `bound`)
  // until it has been read more often than `count`.
  std::size_t readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }
  bool wait_until_read_since(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, bound, [&] { return readings_ > count; });
  }

  // Readings show `by` more from now on; timers stay where they are until
  // `catch_up` or `advance`.
  void run_ahead(runtime::Duration by) {
    std::lock_guard lock(mutex_);
    ahead_ = (ahead_ ? *ahead_ : ManualClock::now()) + by;
  }

  // Brings the timers to the readings, firing those that are due. Until
  // then, `advance` must not be used.
  void catch_up() {
    std::optional<runtime::Instant> target;
    {
      std::lock_guard lock(mutex_);
      target = ahead_;
    }
    if (!target) return;
    ManualClock::advance(*target - ManualClock::now());
    std::lock_guard lock(mutex_);
    ahead_.reset();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable std::size_t readings_ = 0;
  std::map<runtime::Instant, std::size_t> readings_at_arming_;
  std::optional<runtime::Instant> ahead_;
};

}  // namespace tellarine::controller::test
