// Runs a coroutine on the worker pool and waits for it with a bound, so that
// a test that goes wrong fails instead of hanging.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/executor.hpp"

namespace tellarine::testing {

// The result, or std::nullopt when `bound` passed first (the task then runs
// on; the test has failed anyway).
template <class T>
std::optional<T> run_for(boost::asio::awaitable<T> task, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  // Wrapped in an optional because the future needs a default-constructible value.
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto future = boost::asio::co_spawn(runtime::executor(), wrapped(std::move(task)), boost::asio::use_future);
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Starts the task now and hands back the future of its result.
template <class T>
std::future<std::optional<T>> start(boost::asio::awaitable<T> task) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return boost::asio::co_spawn(runtime::executor(), wrapped(std::move(task)), boost::asio::use_future);
}

// Polls `condition` until it holds or `bound` passes.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tellarine::testing
