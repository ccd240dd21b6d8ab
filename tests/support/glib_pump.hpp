// Runs the default GLib main context on the calling thread, the main thread of
// the desktop services under test, until a condition holds or a bound passes.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tellarine::testing {

inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tellarine::testing
