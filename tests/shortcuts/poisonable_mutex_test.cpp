// The lock that a holder leaving by an exception makes unusable.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "shortcuts/poisonable_mutex.hpp"

namespace tellarine::shortcuts {
namespace {

void fail_while_holding(PoisonableMutex& mutex) {
  try {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// Whether another thread's try takes the mutex. A second try on the thread
// that holds it would be undefined for std::mutex.
bool taken_elsewhere(PoisonableMutex& mutex) {
  return std::async(std::launch::async, [&] { return mutex.try_lock().has_value(); }).get();
}

TEST(PoisonableMutex, TryLockIsRefusedWhileHeldAndAfterAFailedHolder) {
  PoisonableMutex mutex;
  {
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(taken_elsewhere(mutex));
  }
  EXPECT_TRUE(mutex.try_lock().has_value());  // released normally: usable again

  fail_while_holding(mutex);
  EXPECT_FALSE(mutex.try_lock().has_value());
  // The refused try gave the mutex back rather than keep it locked.
  EXPECT_FALSE(mutex.try_lock().has_value());
}

TEST(PoisonableMutexDeathTest, WaitingLockStopsTheProcessWhenPoisoned) {
  PoisonableMutex mutex;
  { auto guard = mutex.lock_or_stop(); }
  fail_while_holding(mutex);
  EXPECT_DEATH({ auto guard = mutex.lock_or_stop(); }, "");
}

}  // namespace
}  // namespace tellarine::shortcuts
