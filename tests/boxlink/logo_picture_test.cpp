#include "boxlink/logo_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/boxlink/box_fixture.h"

namespace pelmar::test {
namespace {

using LogoPictureTest = BoxFixture;

// The logo goes through the box link to the virtual box, which decodes the
// band layout on its own; what it shows must be the picture as drawn. The
// PNG lets a person look at it.
TEST_F(LogoPictureTest, TheBoxShowsTheLogoAsDrawn) {
  ShowLcdPicture(LogoPicture());
  int lit = 0;
  for (int y = 0; y < sim::kLcdHeight; ++y) {
    for (int x = 0; x < sim::kLcdWidth; ++x) {
      ASSERT_EQ(box().LcdPixel(x, y), LogoPixel(x, y)) << "pixel " << x << "," << y;
      lit += LogoPixel(x, y) ? 1 : 0;
    }
  }
  // A real picture: neither blank nor a filled block.
  EXPECT_GT(lit, sim::kLcdWidth * sim::kLcdHeight / 10);
  EXPECT_LT(lit, sim::kLcdWidth * sim::kLcdHeight / 2);

  const char* build = std::getenv("PELMAR_BUILD_DIR");
  const std::filesystem::path dir = std::filesystem::path(build != nullptr ? build : ".") / "test-output";
  std::filesystem::create_directories(dir);
  const auto png = dir / "logo.png";
  ASSERT_TRUE(box().WriteLcdPng(png.string()));
  EXPECT_GT(std::filesystem::file_size(png), 0u);
}

}  // namespace
}  // namespace pelmar::test
