// The tray icon as a PNG file carried in the executable (drawn at build time
// by tools/tray_image), and its decoding into pixels.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace tellarine::app {

// 36 × 36, 8-bit RGBA, black; the alpha draws a microphone.
extern const std::span<const std::uint8_t> TRAY_IMAGE;

// Decodes a PNG of 8-bit RGBA (colour type 6), not interlaced, into its
// pixels; anything else fails.
Result<platform::RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace tellarine::app
