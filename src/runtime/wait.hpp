// Waiting on several sources at once. A source (a channel's receiving end, a
// deadline, a lazily started task) says whether it is ready now and can wake
// one waiter later; `first_ready` looks at the sources in the order given and
// takes the first ready one, so an earlier source wins over a later one that
// became ready at the same time.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tellarine::runtime {

// Wakes one parked waiter. `notify` may be called from any thread, any number
// of times; a notify that comes before the wait is kept.
class Wake {
 public:
  explicit Wake(boost::asio::any_io_executor executor) : signal_(std::move(executor), 1) {}

  void notify() { signal_.try_send(boost::system::error_code{}); }
  boost::asio::awaitable<void> wait() { return signal_.async_receive(boost::asio::use_awaitable); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

// Undoes a subscription when it goes.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

// A source that can be waited on. `subscribe` arranges for `wake` to be
// notified once the source may have become ready (at once if it is ready).
template <class S>
concept Waitable = requires(S& source, const std::shared_ptr<Wake>& wake) {
  { source.ready() } -> std::convertible_to<bool>;
  { source.subscribe(wake) } -> std::same_as<Subscription>;
};

namespace detail {

// What both channels share: the two ends' liveness and the receiver's one
// waiter, all guarded by `mutex`.
struct ChannelCore {
  std::mutex mutex;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Wake> waker;

  // Wakes the receiver after letting go of the lock.
  void wake_receiver(std::unique_lock<std::mutex>& lock) {
    auto waker_copy = waker;
    lock.unlock();
    if (waker_copy) waker_copy->notify();
  }
};

// Makes `wake` the receiver's waiter until the subscription goes. A receiving
// end that was given up already (no state) is always ready.
template <class State, class Receiver>
Subscription subscribe_receiver(const std::shared_ptr<State>& state, const Receiver& receiver,
                                const std::shared_ptr<Wake>& wake) {
  if (!state) {
    wake->notify();
    return {};
  }
  {
    std::lock_guard lock(state->mutex);
    state->waker = wake;
  }
  if (receiver.ready()) wake->notify();
  return Subscription([state, wake] {
    std::lock_guard lock(state->mutex);
    if (state->waker == wake) state->waker.reset();
  });
}

}  // namespace detail

// The index of the first ready source, in the order given, without waiting.
template <Waitable... S>
std::optional<std::size_t> first_ready_now(S&... sources) {
  std::size_t index = 0;
  bool found = ((sources.ready() ? true : (++index, false)) || ...);
  if (!found) return std::nullopt;
  return index;
}

// Waits until one of the sources is ready and returns the index of the first
// ready one. The caller then takes the value from that source.
template <Waitable... S>
boost::asio::awaitable<std::size_t> first_ready(S&... sources) {
  for (;;) {
    if (auto index = first_ready_now(sources...)) co_return *index;
    auto wake = std::make_shared<Wake>(co_await boost::asio::this_coro::executor);
    Subscription subscriptions[] = {sources.subscribe(wake)...};
    // A source may have become ready between the first look and subscribing.
    if (auto index = first_ready_now(sources...)) co_return *index;
    co_await wake->wait();
  }
}

}  // namespace tellarine::runtime
