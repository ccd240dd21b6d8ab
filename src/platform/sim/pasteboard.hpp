// A scripted general pasteboard that can refuse a string.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/pasteboard.hpp"

namespace tellarine::platform::sim {

// Any thread (it locks).
class SimPasteboard final : public Pasteboard {
 public:
  void set_refusing(bool refusing);
  // The string it holds; nothing after a clear.
  std::optional<std::string> contents() const;
  std::size_t clears() const;

  void clear_contents() override;
  bool set_string(std::string_view text) override;

 private:
  mutable std::mutex mutex_;
  bool refusing_ = false;
  std::optional<std::string> contents_;
  std::size_t clears_ = 0;
};

}  // namespace tellarine::platform::sim
