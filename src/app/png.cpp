// A PNG decoder for the one form the tray image takes: 8-bit RGBA, not
// interlaced (ISO/IEC 15948). Chunks are checked by their CRC; the image data
// is inflated with zlib and unfiltered row by row.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/tray_image.hpp"

namespace tellarine::app {
namespace {

constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
// Far above the icon's size; a larger claim is not an icon.
constexpr std::uint32_t MAX_SIDE = 1024;

std::uint32_t read32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::uint8_t paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up), to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<std::uint8_t>(left);
  if (to_up <= to_up_left) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(up_left);
}

Failure invalid(const std::string& why) { return Failure{"The tray image could not be decoded: " + why + "."}; }

}  // namespace

Result<platform::RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() < SIGNATURE.size() ||
      std::string_view(reinterpret_cast<const char*>(png.data()), SIGNATURE.size()) != SIGNATURE) {
    return invalid("it is not a PNG file");
  }
  platform::RgbaImage image;
  std::string compressed;
  bool header_seen = false, ended = false;
  std::size_t at = SIGNATURE.size();
  while (!ended) {
    if (png.size() - at < 12) return invalid("it ends inside a chunk");
    const std::uint32_t length = read32(&png[at]);
    if (length > png.size() - at - 12) return invalid("it ends inside a chunk");
    const std::uint8_t* type_and_data = &png[at + 4];
    const std::string_view type(reinterpret_cast<const char*>(type_and_data), 4);
    const std::uint8_t* data = type_and_data + 4;
    const auto crc = crc32(0, type_and_data, length + 4);
    if (crc != read32(data + length)) return invalid("a chunk's checksum does not match");
    if (!header_seen) {
      if (type != "IHDR" || length != 13) return invalid("its header is missing");
      image.width = read32(data);
      image.height = read32(data + 4);
      if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE || image.height > MAX_SIDE) {
        return invalid("its size is out of range");
      }
      // Bit depth 8, colour type 6 (RGBA), compression 0, filter method 0, no interlace.
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return invalid("it is not 8-bit RGBA without interlacing");
      }
      header_seen = true;
    } else if (type == "IDAT") {
      compressed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      return invalid("it has a critical chunk this decoder does not know");
    }
    at += std::size_t{length} + 12;
  }

  const std::size_t stride = std::size_t{image.width} * 4;
  std::string raw((stride + 1) * image.height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return invalid("its image data is damaged");
  }

  image.rgba.resize(stride * image.height);
  for (std::size_t row = 0; row < image.height; ++row) {
    const auto filter = static_cast<std::uint8_t>(raw[row * (stride + 1)]);
    const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data()) + row * (stride + 1) + 1;
    std::uint8_t* out = image.rgba.data() + row * stride;
    const std::uint8_t* above = row > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int left = i >= 4 ? out[i - 4] : 0;
      const int up = above != nullptr ? above[i] : 0;
      const int up_left = above != nullptr && i >= 4 ? above[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        case 3: predicted = (left + up) / 2; break;
        case 4: predicted = paeth(left, up, up_left); break;
        default: return invalid("a row has an unknown filter");
      }
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

}  // namespace tellarine::app
