// The default icon of the system's windows, held decoded in constant data.
#pragma once

#include <cstdint>
#include <span>

namespace tellarine::config {

// 8-bit RGBA, rows from top to bottom, no padding between rows.
struct WindowIcon {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

// A white microphone on a rounded blue square (pixels 9 to 118 on both axes)
// whose gradient runs from lighter blue at the top left to darker blue at the
// bottom right; transparent outside the square. 128 by 128.
WindowIcon default_window_icon();

}  // namespace tellarine::config
