/*
 * Checks picture reading. PNGs written by WriteGrayPng and WriteBlackWhitePng come back from
 * ReadPictureFile as RGBA, and DecodePicture accepts a tiny text PBM. Each refusal carries a
 * message that starts with the given file name; only file-system failures also set an error
 * number.
 */
#include "platform/picture_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pelmar {
namespace {

// The pid in the name keeps parallel runs from sharing files.
std::filesystem::path Temp(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("pelmar-picture-" + std::to_string(getpid()) + "-" + name);
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the library writes it reads back, pixel for pixel.
TEST(PictureFile, PngWrittenIsReadBack) {
  const auto gray_path = Temp("gray.png");
  // Three by two pixels, row by row; each gray byte becomes four RGBA bytes, so pixel i starts at
  // 4 * i and its alpha is at 4 * i + 3.
  const std::vector<std::uint8_t> gray = {0, 64, 128, 255, 10, 20};
  ASSERT_TRUE(WriteGrayPng(gray_path, 3, 2, gray));
  PictureRead read = ReadPictureFile(gray_path);
  ASSERT_TRUE(read.ok) << read.message;
  ASSERT_EQ(read.picture.width, 3);
  ASSERT_EQ(read.picture.height, 2);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    EXPECT_EQ(read.picture.rgba[4 * i], gray[i]);
    EXPECT_EQ(read.picture.rgba[4 * i + 3], 255);
  }
  const auto bw_path = Temp("bw.png");
  // A 1 is written as black and a 0 as white, so the first pixel reads back as 0 and the second as
  // 255.
  ASSERT_TRUE(WriteBlackWhitePng(bw_path, 2, 1, std::vector<std::uint8_t>{1, 0}));
  read = ReadPictureFile(bw_path);
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_EQ(read.picture.rgba[0], 0) << "black";
  EXPECT_EQ(read.picture.rgba[4], 255) << "white";
  std::filesystem::remove(gray_path);
  std::filesystem::remove(bw_path);
}

// A two-pixel text PBM (shorter than the library's smallest read) and the
// refusals: not a picture, damaged, too many pixels, missing, a folder.
TEST(PictureFile, ReadsTinyPbmAndSaysWhyOthersFail) {
  const PictureRead pbm = DecodePicture(Bytes("P1\n2 1\n1 0\n"), "two.pbm");
  ASSERT_TRUE(pbm.ok) << pbm.message;
  EXPECT_EQ(pbm.picture.rgba[0], 0);
  EXPECT_EQ(pbm.picture.rgba[4], 255);

  const struct {
    std::string bytes;
    std::string message;
  } refused[] = {
      {"press(4)\r\nup(4)\r\n", "x: not a PNG, JPEG, BMP or PBM picture"},
      {"", "x: not a PNG, JPEG, BMP or PBM picture"},
      {"P4\n100000 100000\n", "x: picture too large (100000 x 100000 pixels)"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'), "x: damaged picture (its header cannot be read)"},
  };
  for (const auto& r : refused) {
    // Content refusals leave the error number at 0; the missing file and the folder below show the
    // cases that set it.
    const PictureRead read = DecodePicture(Bytes(r.bytes), "x");
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.message, r.message);
    EXPECT_EQ(read.error_number, 0);
  }
  const PictureRead missing = ReadPictureFile(Temp("missing.png"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error_number, ENOENT);
  EXPECT_NE(missing.message.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(ReadPictureFile(std::filesystem::temp_directory_path()).error_number, EISDIR);
}

}  // namespace
}  // namespace pelmar
