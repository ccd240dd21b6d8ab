// A scripted general pasteboard.
#include "platform/sim/pasteboard.hpp"

namespace tellarine::platform::sim {

void SimPasteboard::set_refusing(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

std::optional<std::string> SimPasteboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::size_t SimPasteboard::clears() const {
  std::lock_guard lock(mutex_);
  return clears_;
}

void SimPasteboard::clear_contents() {
  std::lock_guard lock(mutex_);
  ++clears_;
  contents_.reset();
}

bool SimPasteboard::set_string(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (refusing_) return false;
  contents_ = std::string(text);
  return true;
}

}  // namespace tellarine::platform::sim
