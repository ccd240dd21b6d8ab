// A mutex that remembers a holder who left it by an exception, so that the
// half-made change that holder may have left behind is never taken for valid.
#pragma once

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tellarine::shortcuts {

// Any thread.
class PoisonableMutex {
 public:
  // Holds the mutex; marks it poisoned when released during stack unwinding.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    int exceptions_;
  };

  // Waits for the mutex. A poisoned mutex is a broken invariant: the process
  // stops rather than go on with state that may be half-changed.
  Guard lock_or_stop() {
    mutex_.lock();
    Guard guard(*this);
    if (poisoned_) std::abort();
    return guard;
  }

  // Takes the mutex only when it is free and not poisoned; never waits.
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    Guard guard(*this);
    if (poisoned_) return std::nullopt;  // the guard gives the mutex back
    return std::optional<Guard>(std::move(guard));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace tellarine::shortcuts
