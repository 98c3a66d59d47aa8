/*
 * Encodes a gray picture as a PNG file in memory and writes it out in one go. WriteGrayPng
 * prefixes each pixel row with a no-filter byte and wraps the rows in a zlib stream of stored
 * deflate blocks with an Adler-32 trailer. It then follows the signature with IHDR, IDAT and IEND
 * chunks, each closed by a CRC-32 over its type and data.
 */
#include "sim/virtual_box/png_image.h"

#include <array>
#include <cstdio>
#include <vector>

namespace pelmar::sim {

namespace {

constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColorGray = 0;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::size_t kStoredBlockMax = 65535;  // bytes per uncompressed deflate block
constexpr std::uint32_t kAdlerModulus = 65521;

// A table-driven CRC-32 as PNG chunks use it; the table is built once on the first call, and
// passing crc continues a running value across calls.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Both sums stay below the modulus; the single byte 0 gives a = 1 and b = 1, so 0x00010001.
std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t x : bytes) {
    a = (a + x) % kAdlerModulus;
    b = (b + a) % kAdlerModulus;
  }
  return (b << 16) | a;
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts only the data, while the CRC covers the type and data but not the length,
// which is why the type's position is remembered.
void Chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, Crc32(std::span<const std::uint8_t>(out).subspan(type_at)));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<std::uint8_t> ZlibStored(std::span<const std::uint8_t> raw) {
  constexpr std::uint8_t kZlibMethod = 0x78;
  constexpr std::uint8_t kZlibFlags = 0x01;  // makes the 16-bit header a multiple of 31
  std::vector<std::uint8_t> z = {kZlibMethod, kZlibFlags};
  std::size_t pos = 0;
  // The do-while emits at least one block, so empty input still gives a final empty block. Each
  // block header is a final flag (1 on the last), then the length and its ones' complement, low
  // byte first; 70000 bytes become a block of 65535 and a final one of 4465.
  do {
    const std::size_t n = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  PutBe32(z, Adler32(raw));
  return z;
}

}  // namespace

bool WriteGrayPng(const std::string& path, int width, int height, std::span<const std::uint8_t> gray) {
  if (width <= 0 || height <= 0 || gray.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return false;
  }
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> raw;
  // Each row gains one filter byte, so a 3 x 2 picture gives 8 raw bytes.
  raw.reserve((w + 1) * static_cast<std::size_t>(height));
  for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
    raw.push_back(kFilterNone);
    raw.insert(raw.end(), gray.begin() + static_cast<std::ptrdiff_t>(row * w),
               gray.begin() + static_cast<std::ptrdiff_t>((row + 1) * w));
  }

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {kBitDepth, kColorGray, 0, 0, 0});  // deflate, filter set 0, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", ZlibStored(raw));
  Chunk(png, "IEND", {});

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // Fails when the file cannot be opened, not all bytes were written or closing fails.
  return std::fclose(file) == 0 && written;
}

}  // namespace pelmar::sim
