// A channel that carries at most one value from one sender to one receiver.
// Dropping the sender unsent closes the channel: the receiver then learns
// that no value will come. Both ends may live on different threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait.hpp"

namespace tellarine::runtime {

namespace detail {
template <class T>
struct OneshotState : ChannelCore {
  std::optional<T> value;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Hands the value over and uses the sender up. False when the receiver is
  // gone already: the value is dropped. Never waits.
  bool send(T value) {
    auto state = std::exchange(state_, nullptr);
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    state->sender_alive = false;
    if (!state->receiver_alive) return false;
    state->value.emplace(std::move(value));
    state->wake_receiver(lock);
    return true;
  }

  // True once the receiver has been dropped or closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void release() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    state->sender_alive = false;
    state->wake_receiver(lock);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Ready when the value is there or when none can come any more.
  bool ready() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value() || !state_->sender_alive;
  }

  Subscription subscribe(const std::shared_ptr<Wake>& wake) { return detail::subscribe_receiver(state_, *this, wake); }

  // The value, or std::nullopt when the channel closed without one (or was
  // taken already). Does not wait: call it once `ready()` holds.
  std::optional<T> take() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

  // Waits for the value; std::nullopt when the channel closed without one.
  boost::asio::awaitable<std::optional<T>> recv() {
    co_await first_ready(*this);
    co_return take();
  }

  // Gives up the receiving end: a later send fails, a queued value is dropped.
  void close() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::optional<T> dropped;
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    dropped.swap(state->value);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace tellarine::runtime
