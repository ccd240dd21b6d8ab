// The worker pool that runs every asynchronous task, and the ways to start one.
#pragma once

#include <exception>
#include <future>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace tellarine::runtime {

// The pool starts on first use and lives until the process ends. Any thread.
boost::asio::thread_pool& pool();
boost::asio::any_io_executor executor();

// Runs `task` on the pool with nobody awaiting it. Tasks report failures as
// values; an exception escaping one is a bug and ends the process.
template <class T>
void spawn(boost::asio::awaitable<T> task) {
  boost::asio::co_spawn(executor(), std::move(task), [](std::exception_ptr error, auto&&...) {
    if (error) std::terminate();
  });
}

// Runs `task` on the pool and blocks the calling thread until it ends. For
// tests and start-up code only: never call it from a pool thread.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace tellarine::runtime
