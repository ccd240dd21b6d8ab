// The default window icon, drawn at compile time so that its pixels are
// constant data and nothing decodes them at start-up.
#include "config/window_icon.hpp"

#include <array>

namespace tellarine::config {
namespace {

constexpr int SIZE = 128;
constexpr int SQUARE_FIRST = 9;
constexpr int SQUARE_LAST = 118;
constexpr int CORNER_RADIUS = 24;

// Coordinates are doubled so that the centre line (x = 63.5) is an integer.
constexpr bool in_rounded_square(int x, int y) {
  if (x < SQUARE_FIRST || x > SQUARE_LAST || y < SQUARE_FIRST || y > SQUARE_LAST) return false;
  const int left = SQUARE_FIRST + CORNER_RADIUS, right = SQUARE_LAST - CORNER_RADIUS;
  const int cx = x < left ? left : (x > right ? right : x);
  const int cy = y < left ? left : (y > right ? right : y);
  const int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= CORNER_RADIUS * CORNER_RADIUS;
}

constexpr bool in_microphone(int x, int y) {
  const int dx2 = 2 * x - 127;  // twice the distance from the centre line
  const int adx2 = dx2 < 0 ? -dx2 : dx2;
  // Head: a capsule 28 wide from row 26 to row 74.
  constexpr int head_half2 = 28, head_top = 40, head_bottom = 60;
  if (y >= head_top && y <= head_bottom && adx2 <= head_half2) return true;
  for (int cy : {head_top, head_bottom}) {
    const int dy2 = 2 * (y - cy);
    if ((y < head_top || y > head_bottom) && adx2 * adx2 + dy2 * dy2 <= head_half2 * head_half2) return true;
  }
  // Holder: a U ring around the lower half of the head.
  if (y >= 54) {
    const int dy2 = 2 * (y - 56);
    const int r2 = adx2 * adx2 + dy2 * dy2;
    if (r2 >= 38 * 38 && r2 <= 46 * 46) return true;
  }
  // Stem and foot.
  if (y >= 79 && y <= 92 && adx2 <= 6) return true;
  if (y >= 92 && y <= 98 && adx2 <= 30) return true;
  return false;
}

constexpr std::array<std::uint8_t, SIZE * SIZE * 4> draw() {
  std::array<std::uint8_t, SIZE * SIZE * 4> pixels{};
  for (int y = 0; y < SIZE; ++y) {
    for (int x = 0; x < SIZE; ++x) {
      if (!in_rounded_square(x, y)) continue;
      auto* p = &pixels[static_cast<std::size_t>((y * SIZE + x) * 4)];
      if (in_microphone(x, y)) {
        p[0] = p[1] = p[2] = 255;
      } else {
        // 0 at the top-left corner of the square, 218 at the bottom right.
        const int t = (x - SQUARE_FIRST) + (y - SQUARE_FIRST);
        constexpr int span = 2 * (SQUARE_LAST - SQUARE_FIRST);
        p[0] = static_cast<std::uint8_t>(96 - (96 - 16) * t / span);
        p[1] = static_cast<std::uint8_t>(165 - (165 - 72) * t / span);
        p[2] = static_cast<std::uint8_t>(255 - (255 - 176) * t / span);
      }
      p[3] = 255;
    }
  }
  return pixels;
}

constexpr auto PIXELS = draw();

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{SIZE, SIZE, PIXELS}; }

}  // namespace tellarine::config
