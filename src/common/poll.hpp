// Asking again, bounded, while an answer from elsewhere is still on its way.
#pragma once

#include <chrono>
#include <thread>

namespace tellarine {

// Asks `holds` until it answers true or `until` has passed, pausing `pause`
// between askings; its last answer. It is asked at least once.
template <class Holds>
bool holds_by(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::duration pause, Holds holds) {
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace tellarine
