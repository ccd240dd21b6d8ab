// A manual clock whose readings can run ahead of its timers: a test can make
// a release instant and a passed deadline both due at one look of a biased
// wait, which firing the timer first would turn into a race.
#pragma once

#include <mutex>
#include <optional>

#include "runtime/clock.hpp"

namespace tellarine::controller::test {

// Thread-safe.
class TestClock final : public runtime::ManualClock {
 public:
  runtime::Instant now() const override {
    std::lock_guard lock(mutex_);
    return ahead_ ? *ahead_ : ManualClock::now();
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
  std::optional<runtime::Instant> ahead_;
};

}  // namespace tellarine::controller::test
