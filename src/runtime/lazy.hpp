// A task that starts only when it is first looked at, keeps running across
// the different waits that look at it, and is stopped when it is dropped.
// The dictation drives the backend exchange this way: no connection is made
// before the exchange is first waited on, and dropping it mid-way ends it.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/executor.hpp"
#include "runtime/wait.hpp"

namespace tellarine::runtime {

template <class T>
class Lazy {
 public:
  // `body` is a coroutine that has not run yet (awaitables start suspended).
  explicit Lazy(boost::asio::awaitable<T> body) : state_(std::make_shared<State>()), body_(std::move(body)) {}
  Lazy(Lazy&&) noexcept = default;
  Lazy& operator=(Lazy&&) = delete;
  Lazy(const Lazy&) = delete;

  // Stops a body that is still running: its pending operation is cancelled
  // and its frame, with everything it owns, is destroyed on its strand.
  ~Lazy() {
    if (!state_) return;
    body_.reset();
    std::lock_guard lock(state_->mutex);
    if (state_->started && !state_->finished) {
      state_->cancel_requested = true;
      boost::asio::post(state_->strand, [state = state_] {
        state->signal.emit(boost::asio::cancellation_type::terminal);
      });
    }
  }

  bool started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }

  // Starts the body on first use; true once it has ended.
  bool ready() {
    start();
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  Subscription subscribe(const std::shared_ptr<Wake>& wake) {
    start();
    bool finished;
    {
      std::lock_guard lock(state_->mutex);
      state_->waker = wake;
      finished = state_->finished;
    }
    if (finished) wake->notify();
    return Subscription([state = state_, wake] {
      std::lock_guard lock(state->mutex);
      if (state->waker == wake) state->waker.reset();
    });
  }

  // The body's result, once `ready()` holds; only once.
  T take() {
    std::lock_guard lock(state_->mutex);
    return std::move(*state_->result);
  }

 private:
  struct State {
    std::mutex mutex;
    bool started = false;
    bool finished = false;
    bool cancel_requested = false;
    std::optional<T> result;
    std::shared_ptr<Wake> waker;
    boost::asio::strand<boost::asio::any_io_executor> strand = boost::asio::make_strand(executor());
    boost::asio::cancellation_signal signal;  // used on the strand only
  };

  static boost::asio::awaitable<void> run(boost::asio::awaitable<T> body, std::shared_ptr<State> state) {
    T value = co_await std::move(body);
    std::unique_lock lock(state->mutex);
    state->result.emplace(std::move(value));
    state->finished = true;
    auto waker = state->waker;
    lock.unlock();
    if (waker) waker->notify();
  }

  void start() {
    std::optional<boost::asio::awaitable<T>> body;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->started) return;
      state_->started = true;
      body.swap(body_);
    }
    auto state = state_;
    boost::asio::post(state->strand, [state, body = std::move(*body)]() mutable {
      boost::asio::co_spawn(
          state->strand, run(std::move(body), state),
          boost::asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
            if (!error) return;
            std::lock_guard lock(state->mutex);
            // Only the cancellation that dropping the task asked for may end
            // it with an exception; anything else is a bug.
            if (!state->cancel_requested) std::terminate();
          }));
    });
  }

  std::shared_ptr<State> state_;
  std::optional<boost::asio::awaitable<T>> body_;
};

}  // namespace tellarine::runtime
