// Monotonic time and deadlines. The dictation's limits are counted on a Clock
// so that tests can move time themselves instead of sleeping through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "runtime/wait.hpp"

namespace tellarine::runtime {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Calls `fire` once, from any thread, when `at` has been reached. After the
  // subscription goes, `fire` is not called any more (a call already under
  // way may still finish).
  virtual Subscription notify_at(Instant at, std::function<void()> fire) = 0;
};

// The steady clock, with timers on the worker pool.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : now_(start) {}

  Instant now() const override;
  Subscription notify_at(Instant at, std::function<void()> fire) override;

  // Moves time forward and fires every timer that has come due.
  void advance(Duration by);
  // How many timers are armed now.
  std::size_t armed() const;
  // Blocks until at least `count` timers are armed, for at most `bound` of
  // real time; false when the bound passed first.
  bool wait_until_armed(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

 private:
  struct Timer {
    Instant at;
    std::function<void()> fire;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Instant now_;
  std::list<std::shared_ptr<Timer>> timers_;
};

// A point in time on a clock, as a source for `first_ready`.
class Deadline {
 public:
  Deadline(std::shared_ptr<Clock> clock, Instant at) : clock_(std::move(clock)), at_(at) {}

  Instant at() const { return at_; }
  bool ready() const { return clock_->now() >= at_; }
  Subscription subscribe(const std::shared_ptr<Wake>& wake) {
    return clock_->notify_at(at_, [wake] { wake->notify(); });
  }

 private:
  std::shared_ptr<Clock> clock_;
  Instant at_;
};

boost::asio::awaitable<void> sleep_until(std::shared_ptr<Clock> clock, Instant at);

}  // namespace tellarine::runtime
