// Picture files through the project's one image library: reading PNG, JPEG,
// BMP and PBM (and the other portable any-map forms) into RGBA pixels, and
// writing gray or black-and-white pixels as PNG. Errors are values whose
// message names the file and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pelmar {

// A picture file may be at most this large, and decode to at most this many
// pixels (a phone camera's photo fits; a crafted file cannot exhaust memory).
inline constexpr std::size_t kMaxPictureFileBytes = std::size_t{64} << 20;
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{64} << 20;

// Pixels row by row from the top, four bytes each: red, green, blue, alpha
// (255 opaque).
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PictureRead {
  bool ok = false;
  int error_number = 0;  // errno when the file could not be read; 0 for a file that is no picture
  std::string message;   // "FILE: reason" when not ok
  RgbaPicture picture;
};

// Reads a PNG, JPEG, BMP or portable any-map (PBM, PGM, PPM) file.
PictureRead ReadPictureFile(const std::filesystem::path& path);
// The same from bytes in memory; `name` stands for the file in the message.
PictureRead DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name);

// Writes 8-bit gray pixels (row by row, 0 black) as a PNG file. On failure
// returns false and, when given, *error says why.
bool WriteGrayPng(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> gray,
                  std::string* error = nullptr);

// Writes a one-bit PNG: `black` holds one byte per pixel, non-zero black.
bool WriteBlackWhitePng(const std::filesystem::path& path, int width, int height,
                        std::span<const std::uint8_t> black, std::string* error = nullptr);

}  // namespace pelmar
