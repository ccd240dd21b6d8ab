// The tray image carried in the executable, and the decoder's refusals.
#include <gtest/gtest.h>

#include <vector>

#include "app/tray_image.hpp"

namespace tellarine::app {
namespace {

TEST(TrayImage, IsABlackMicrophoneDrawnByAlphaAlone) {
  auto image = decode_png(TRAY_IMAGE);
  ASSERT_TRUE(image.ok()) << image.message();
  ASSERT_EQ(image->width, 36u);
  ASSERT_EQ(image->height, 36u);
  auto alpha = [&](int row, int column) { return image->rgba[(row * 36 + column) * 4 + 3]; };
  bool soft_edge = false;
  for (int row = 0; row < 36; ++row) {
    for (int column = 0; column < 36; ++column) {
      const auto* pixel = &image->rgba[(row * 36 + column) * 4];
      EXPECT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << row << "," << column;
      EXPECT_EQ(alpha(row, column), alpha(row, 35 - column)) << "not symmetric at " << row << "," << column;
      const bool inside = row >= 3 && row <= 33 && column >= 7 && column <= 28;
      if (!inside) {
        EXPECT_EQ(alpha(row, column), 0) << row << "," << column;
      }
      soft_edge = soft_edge || (alpha(row, column) > 0 && alpha(row, column) < 255);
    }
  }
  EXPECT_TRUE(soft_edge);
  struct Row {
    const char* piece;
    int row, column;
  };
  for (const Row& solid : {Row{"head", 12, 18}, Row{"left arm", 15, 8}, Row{"right arm", 15, 27},
                           Row{"under the head", 24, 13}, Row{"stem", 29, 17}, Row{"foot", 32, 12}}) {
    SCOPED_TRACE(solid.piece);
    EXPECT_EQ(alpha(solid.row, solid.column), 255);
  }
  EXPECT_GT(alpha(24, 11), 0) << "row 24 spans columns 11 to 24";
  EXPECT_EQ(alpha(15, 11), 0) << "no gap between head and holder";
  EXPECT_EQ(alpha(30, 15), 0) << "the stem is too wide";
}

TEST(TrayImage, TheDecoderRefusesWhatIsNotAnIntactRgbaPng) {
  const std::vector<std::uint8_t> intact(TRAY_IMAGE.begin(), TRAY_IMAGE.end());
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  auto changed = [&](std::size_t at, std::uint8_t value) {
    auto bytes = intact;
    bytes[at] = value;
    return bytes;
  };
  const Row rows[] = {
      {"empty", {}},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"cut short", std::vector<std::uint8_t>(intact.begin(), intact.end() - 20)},
      {"a damaged chunk", changed(intact.size() - 30, intact[intact.size() - 30] ^ 0x40)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode_png(row.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(decoded.message().starts_with("The tray image could not be decoded: ")) << decoded.message();
  }
}

}  // namespace
}  // namespace tellarine::app
