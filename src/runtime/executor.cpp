#include "runtime/executor.hpp"

#include <algorithm>
#include <thread>

namespace tellarine::runtime {

boost::asio::thread_pool& pool() {
  // Never destroyed: tasks may still be parked on it while the process exits,
  // and joining them from a static destructor could wait forever.
  static auto* const instance =
      new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *instance;
}

boost::asio::any_io_executor executor() { return pool().get_executor(); }

}  // namespace tellarine::runtime
