#include "runtime/clock.hpp"

#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/executor.hpp"

namespace tellarine::runtime {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }

  Subscription notify_at(Instant at, std::function<void()> fire) override {
    // A timer is not safe to touch from two threads: its own strand
    // serialises the wait and the cancel.
    auto timer = std::make_shared<boost::asio::steady_timer>(boost::asio::make_strand(executor()), at);
    timer->async_wait([fire = std::move(fire)](boost::system::error_code error) {
      if (!error) fire();
    });
    return Subscription([timer] {
      boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    });
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto instance = std::make_shared<SystemClock>();
  return instance;
}

Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Subscription ManualClock::notify_at(Instant at, std::function<void()> fire) {
  std::unique_lock lock(mutex_);
  if (now_ >= at) {
    lock.unlock();
    fire();
    return {};
  }
  auto timer = std::make_shared<Timer>(Timer{at, std::move(fire)});
  timers_.push_back(timer);
  changed_.notify_all();
  return Subscription([this, timer] {
    std::lock_guard lock(mutex_);
    timers_.remove(timer);
    changed_.notify_all();
  });
}

void ManualClock::advance(Duration by) {
  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if ((*it)->at <= now_) {
        due.push_back(*it);
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    changed_.notify_all();
  }
  for (auto& timer : due) timer->fire();
}

std::size_t ManualClock::armed() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool ManualClock::wait_until_armed(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return timers_.size() >= count; });
}

boost::asio::awaitable<void> sleep_until(std::shared_ptr<Clock> clock, Instant at) {
  Deadline deadline(std::move(clock), at);
  co_await first_ready(deadline);
}

}  // namespace tellarine::runtime
