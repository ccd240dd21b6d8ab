// The general pasteboard (the desktop's clipboard) for plain text.
#pragma once

#include <string_view>

namespace tellarine::platform {

// Main thread only.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual void clear_contents() = 0;
  // Offers `text` (UTF-8) as the pasteboard's string; false when refused.
  virtual bool set_string(std::string_view text) = 0;
};

}  // namespace tellarine::platform
