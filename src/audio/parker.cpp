// The parker on the Linux futex: the waiter sleeps only while the word still
// says "parked", so an unpark between the check and the sleep is never lost.
#include "audio/parker.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace tellarine::audio {
namespace {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

int* futex_word(std::atomic<std::int32_t>& word) { return reinterpret_cast<int*>(&word); }

}  // namespace

void Parker::park_for(std::chrono::nanoseconds timeout) {
  // kNotified -> kEmpty consumes an earlier unpark; kEmpty -> kParked announces the sleep.
  if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
  if (timeout.count() > 0) {
    timespec relative{};
    relative.tv_sec = static_cast<std::time_t>(timeout.count() / 1'000'000'000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    // Returns on a wake, at the timeout, on a signal, or at once when the
    // word is no longer kParked; the exchange below sorts them out.
    syscall(SYS_futex, futex_word(state_), FUTEX_WAIT_PRIVATE, kParked, &relative, nullptr, 0);
  }
  state_.exchange(kEmpty, std::memory_order_acquire);
}

void Parker::unpark() {
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) {
    syscall(SYS_futex, futex_word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

}  // namespace tellarine::audio
