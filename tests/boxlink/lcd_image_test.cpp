#include "boxlink/lcd_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmar {
namespace {

// width x height opaque pixels of one gray, or given per pixel.
std::vector<std::uint8_t> Rgba(const std::vector<std::uint8_t>& grays, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> rgba;
  for (std::uint8_t g : grays) rgba.insert(rgba.end(), {g, g, g, alpha});
  return rgba;
}

int LitIn(const LcdPicture& p, int left, int top, int right, int bottom) {
  int lit = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) lit += LcdPictureLit(p, x, y) ? 1 : 0;
  }
  return lit;
}

// Known pictures, known bytes: a black and a white pixel side by side fill
// the LCD exactly (64 times larger): the left half lit in every band.
TEST(LcdImage, TwoPixelsFillTheScreenInHalves) {
  const LcdPicture p = LcdPictureFromRgba(2, 1, Rgba({0, 255}));
  for (std::size_t band = 0; band < 8; ++band) {
    for (std::size_t x = 0; x < 128; ++x) {
      ASSERT_EQ(p[band * 128 + x], x < 64 ? 0xFF : 0x00) << "band " << band << " column " << x;
    }
  }
}

// Proportions kept: a tall picture is centred with unlit margins; a wide one
// likewise above and below.
TEST(LcdImage, FitsKeepingProportions) {
  const LcdPicture tall = LcdPictureFromRgba(1, 2, Rgba({0, 0}));
  EXPECT_EQ(LitIn(tall, 48, 0, 80, 64), 32 * 64);
  EXPECT_EQ(LitIn(tall, 0, 0, 128, 64), 32 * 64);
  const LcdPicture wide = LcdPictureFromRgba(400, 100, Rgba(std::vector<std::uint8_t>(400 * 100, 0)));
  EXPECT_EQ(LitIn(wide, 0, 16, 128, 48), 128 * 32);
  EXPECT_EQ(LitIn(wide, 0, 0, 128, 64), 128 * 32);
}

// Error diffusion keeps the gray's share of lit pixels; a threshold cuts.
TEST(LcdImage, DitherOrThreshold) {
  const std::vector<std::uint8_t> quarter = Rgba(std::vector<std::uint8_t>(128 * 64, 191));
  const int dithered = LitIn(LcdPictureFromRgba(128, 64, quarter), 0, 0, 128, 64);
  EXPECT_NEAR(dithered, 128 * 64 / 4, 128 * 64 / 50) << "a quarter dark";
  EXPECT_EQ(LitIn(LcdPictureFromRgba(128, 64, quarter, 192), 0, 0, 128, 64), 128 * 64);
  EXPECT_EQ(LitIn(LcdPictureFromRgba(128, 64, quarter, 191), 0, 0, 128, 64), 0);
  EXPECT_EQ(LitIn(LcdPictureFromRgba(128, 64, quarter, 0), 0, 0, 128, 64), 0);
}

// Transparent counts as white; a picture that does not match its size is empty.
TEST(LcdImage, TransparentIsUnlitAndBadInputIsEmpty) {
  EXPECT_EQ(LitIn(LcdPictureFromRgba(2, 1, Rgba({0, 0}, 0)), 0, 0, 128, 64), 0);
  EXPECT_EQ(LitIn(LcdPictureFromRgba(2, 2, Rgba({0, 0})), 0, 0, 128, 64), 0);
  EXPECT_EQ(LitIn(LcdPictureFromRgba(0, 0, {}), 0, 0, 128, 64), 0);
}

}  // namespace
}  // namespace pelmar
