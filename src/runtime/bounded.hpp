// A first-in first-out channel with a fixed number of slots, one sender and
// one receiver. The sender never waits: it reads the free slots and tries to
// place an item. The receiver waits for the next item or the end of the
// stream, which comes once the sender is gone and every item has been taken.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait.hpp"

namespace tellarine::runtime {

enum class TrySend { Sent, Full, Closed };

namespace detail {
template <class T>
struct BoundedState : ChannelCore {
  explicit BoundedState(std::size_t capacity) : capacity(capacity) {}
  const std::size_t capacity;
  std::deque<T> items;
};
}  // namespace detail

// Owned by one thread at a time.
template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedSender() { close(); }

  // Free slots now; 0 once the receiver is gone.
  std::size_t free_slots() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return 0;
    return state_->capacity - state_->items.size();
  }

  // Places the item without waiting; on Full or Closed the item is dropped.
  TrySend try_send(T item) {
    if (!state_) return TrySend::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::Closed;
    if (state_->items.size() >= state_->capacity) return TrySend::Full;
    state_->items.push_back(std::move(item));
    state_->wake_receiver(lock);
    return TrySend::Sent;
  }

  // True once the receiver has been dropped or closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Releases the sender: the receiver sees the end after the queued items.
  void close() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    state->sender_alive = false;
    state->wake_receiver(lock);
  }

 private:
  std::shared_ptr<detail::BoundedState<T>> state_;
};

// Owned by one task at a time.
template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedReceiver() { close(); }

  // Ready when an item is queued or the stream has ended.
  bool ready() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->items.empty() || !state_->sender_alive;
  }

  // How many items wait to be taken; a snapshot, for a reader that watches a
  // backlog build without draining it.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  Subscription subscribe(const std::shared_ptr<Wake>& wake) { return detail::subscribe_receiver(state_, *this, wake); }

  // The next item, or std::nullopt at the end of the stream or when nothing
  // is queued yet. Does not wait: call it once `ready()` holds.
  std::optional<T> take() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

  // Waits for the next item; std::nullopt at the end of the stream.
  boost::asio::awaitable<std::optional<T>> recv() {
    co_await first_ready(*this);
    co_return take();
  }

  // Gives up the receiving end: the sender sees a closed channel and the
  // queued items are dropped.
  void close() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::deque<T> dropped;
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    dropped.swap(state->items);
  }

 private:
  std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedState<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace tellarine::runtime
