// Draws the tray icon, a microphone, and writes it as a PNG file carried in a
// C++ source file: tray_image OUTPUT.cpp
//
// 36 × 36 pixels, 8-bit RGBA, every pixel black; the alpha alone draws the
// glyph, each pixel's alpha the share of it that the shapes cover (sampled
// 8 × 8 per pixel), which gives the soft edges. Shapes in pixel units, x to
// the right and y down from the top-left corner:
//   head:   a vertical capsule over columns 12–23, rows 3–22
//   holder: a U of thickness 4 around the head's lower half, arms at columns
//           7–10 and 25–28 from row 14, its bottom at row 26
//   stem:   columns 16–19, rows 27–30
//   foot:   a bar over columns 12–23, rows 31–33, its corners rounded
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 36;
constexpr int SAMPLES = 8;

double distance_to_segment(double x, double y, double x0, double y0, double y1) {
  const double nearest_y = std::clamp(y, y0, y1);
  return std::hypot(x - x0, y - nearest_y);
}

bool in_rounded_box(double x, double y, double left, double top, double right, double bottom, double radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return std::hypot(x - cx, y - cy) <= radius;
}

bool covered(double x, double y) {
  // Head: radius 6 around the segment from (18, 9) to (18, 17).
  if (distance_to_segment(x, y, 18, 9, 17) <= 6) return true;
  // Holder: the ring between radii 7 and 11 around (18, 16), below its
  // centre, and the straight arms above that from y = 14.
  const double ring = std::hypot(x - 18, y - 16);
  if (y >= 16 && ring >= 7 && ring <= 11) return true;
  if (y >= 14 && y < 16 && ((x >= 7 && x <= 11) || (x >= 25 && x <= 29))) return true;
  // Stem, then foot.
  if (x >= 16 && x <= 20 && y >= 27 && y <= 31) return true;
  return in_rounded_box(x, y, 12, 31, 24, 34, 1);
}

std::vector<std::uint8_t> draw() {
  std::vector<std::uint8_t> rgba(SIZE * SIZE * 4, 0);
  for (int row = 0; row < SIZE; ++row) {
    for (int column = 0; column < SIZE; ++column) {
      int hits = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          hits += covered(column + (sx + 0.5) / SAMPLES, row + (sy + 0.5) / SAMPLES) ? 1 : 0;
        }
      }
      rgba[(row * SIZE + column) * 4 + 3] = static_cast<std::uint8_t>((hits * 255 + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
    }
  }
  return rgba;
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string encode(const std::vector<std::uint8_t>& rgba) {
  // Filter 0 (none) on every row: the glyph is small and mostly empty.
  std::string raw;
  for (int row = 0; row < SIZE; ++row) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(rgba.data()) + row * SIZE * 4, SIZE * 4);
  }
  uLongf size = compressBound(raw.size());
  std::string deflated(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  deflated.resize(size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, SIZE);
  put32(header, SIZE);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, not interlaced
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", deflated);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_image OUTPUT.cpp\n");
    return 2;
  }
  const auto png = encode(draw());
  if (png.empty()) return 1;
  std::ofstream out(argv[1], std::ios::binary);
  out << "// Written by tools/tray_image: the tray icon as a PNG file.\n"
         "#include \"app/tray_image.hpp\"\n\n"
         "namespace tellarine::app {\nnamespace {\n"
         "constexpr std::uint8_t BYTES[] = {";
  for (std::size_t i = 0; i < png.size(); ++i) {
    out << (i % 16 == 0 ? "\n  " : " ") << static_cast<unsigned>(static_cast<unsigned char>(png[i])) << ",";
  }
  out << "\n};\n}  // namespace\n\nconst std::span<const std::uint8_t> TRAY_IMAGE{BYTES};\n\n}  // namespace tellarine::app\n";
  return out.good() ? 0 : 1;
}
