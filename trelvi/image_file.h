// The firmware file trelvi flashes, verifies or converts: a raw binary, an
// Intel HEX text or an ELF file, turned into one flash image. An image
// starts at a base address: a file's addresses minus the base are offsets
// into the chip's code flash. HEX: the base is 0 unless --base gives one
// (addresses are flash offsets, as the library reads HEX). ELF: the lowest
// physical address of the loadable segments unless --base gives one. Gaps
// between data read as the fill byte (0xFF, erased flash, unless --fill).
// trelvi hands the library the image as a binary, so the bytes that
// hex2bin writes are the bytes flash programs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvi::cli {

enum class ImageFormat { kAuto, kRaw, kHex, kElf };

// Larger than the code flash of any chip of the table (0xF0000 bytes at
// most): an image beyond this comes from a wrong base address.
inline constexpr std::uint64_t kMaxImageBytes = 0x100000;
// A file larger than this is not read at all.
inline constexpr std::uint64_t kMaxFileBytes = 64u << 20;
inline constexpr std::uint8_t kDefaultFill = 0xFF;

struct ImageOptions {
  ImageFormat format = ImageFormat::kAuto;
  std::optional<std::uint64_t> base;
  std::uint8_t fill = kDefaultFill;
};

// Bytes at an address, as a file holds them.
struct ImageChunk {
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct LoadedImage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t base = 0;
  ImageFormat format = ImageFormat::kRaw;
  std::size_t chunks = 0;  // records or segments that carried data
};

struct ImageResult {
  std::optional<LoadedImage> image;
  std::string error;  // "FILE: what is wrong" when there is no image
};

std::string_view FormatName(ImageFormat format);
std::optional<ImageFormat> ParseFormat(std::string_view text);

// The bytes of `path` ("-": standard input), at most kMaxFileBytes; none,
// with the reason in `error`, when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path, std::string& error);

// Writes `bytes` to `path` ("-": standard output), creating or truncating
// it; false with the reason in `error`.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

// Reads `path` ("-": standard input) and makes its image.
ImageResult LoadImageFile(const std::string& path, const ImageOptions& options);

// The same from bytes already read; `name` is used in messages.
ImageResult ImageFromBytes(std::span<const std::uint8_t> file, const std::string& name,
                           const ImageOptions& options);

// The parsers beneath: the data a file holds, or an error text without the
// file's name ("line 3: checksum error").
struct ChunksResult {
  std::vector<ImageChunk> chunks;
  std::string error;
  bool ok() const { return error.empty(); }
};
ChunksResult ReadIntelHex(std::span<const std::uint8_t> text);
ChunksResult ReadElfSegments(std::span<const std::uint8_t> file);

}  // namespace trelvi::cli
