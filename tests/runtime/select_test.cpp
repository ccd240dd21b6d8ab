// Biased waiting, deadlines on a test clock, and lazily started tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.hpp"
#include "runtime/executor.hpp"
#include "runtime/lazy.hpp"
#include "runtime/oneshot.hpp"

namespace tellarine::runtime {
namespace {

using namespace std::chrono_literals;

TEST(FirstReady, EarlierListedWinsWhenBothAreReady) {
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = oneshot<int>();
  ASSERT_TRUE(tx.send(7));
  Deadline passed(clock, clock->now() - 1ms);
  EXPECT_EQ(block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return co_await first_ready(rx, passed); }()), 0u);
  EXPECT_EQ(block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return co_await first_ready(passed, rx); }()), 0u);
  EXPECT_EQ(rx.take(), 7);
}

TEST(FirstReady, DeadlineOnTestClockFiresOnlyWhenAdvanced) {
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = oneshot<int>();
  Deadline deadline(clock, clock->now() + 150ms);
  std::atomic<int> winner{-1};
  std::thread waiter([&] {
    winner = static_cast<int>(block_on([&]() -> boost::asio::awaitable<std::size_t> {
      co_return co_await first_ready(rx, deadline);
    }()));
  });
  ASSERT_TRUE(clock->wait_until_armed(1));
  clock->advance(149ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(winner.load(), -1);
  clock->advance(1ms);
  waiter.join();
  EXPECT_EQ(winner.load(), 1);
  EXPECT_EQ(clock->armed(), 0u) << "the wait must drop its timer";
}

TEST(FirstReady, WakesOnSystemClockDeadline) {
  auto clock = system_clock();
  auto start = clock->now();
  block_on(sleep_until(clock, start + 30ms));
  EXPECT_GE(clock->now() - start, 30ms);
}

boost::asio::awaitable<int> count_starts(std::atomic<int>& starts, std::shared_ptr<ManualClock> clock) {
  ++starts;
  co_await sleep_until(clock, clock->now() + 1s);
  co_return 42;
}

TEST(Lazy, StartsOnFirstLookAndKeepsProgressAcrossWaits) {
  std::atomic<int> starts{0};
  auto clock = std::make_shared<ManualClock>();
  Lazy<int> task(count_starts(starts, clock));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(starts.load(), 0) << "nothing may run before the task is looked at";

  // First wait: a short deadline wins; the task has started and keeps going.
  Deadline soon(clock, clock->now() + 10ms);
  std::thread advancer([&] {
    ASSERT_TRUE(clock->wait_until_armed(2));
    clock->advance(10ms);
  });
  EXPECT_EQ(block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return co_await first_ready(task, soon); }()), 1u);
  advancer.join();
  EXPECT_EQ(starts.load(), 1);

  // Second wait: the same run finishes.
  std::thread finisher([&] {
    ASSERT_TRUE(clock->wait_until_armed(1));
    clock->advance(1s);
  });
  EXPECT_EQ(block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return co_await first_ready(task); }()), 0u);
  finisher.join();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(task.take(), 42);
}

struct DropFlag {
  explicit DropFlag(std::shared_ptr<std::atomic<bool>> flag) : dropped(std::move(flag)) {}
  DropFlag(DropFlag&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~DropFlag() { if (dropped) *dropped = true; }
  std::shared_ptr<std::atomic<bool>> dropped;
};

boost::asio::awaitable<int> wait_forever(DropFlag flag) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return flag.dropped ? 1 : 0;
}

TEST(Lazy, DroppingAStartedTaskCancelsItAndReleasesWhatItOwns) {
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  {
    Lazy<int> task(wait_forever(DropFlag{dropped}));
    EXPECT_FALSE(task.ready());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(dropped->load());
  }
  for (int i = 0; i < 200 && !dropped->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(dropped->load());
}

TEST(Lazy, DroppingAnUnstartedTaskReleasesWhatItOwns) {
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  { Lazy<int> task(wait_forever(DropFlag{dropped})); }
  EXPECT_TRUE(dropped->load());
}

}  // namespace
}  // namespace tellarine::runtime
