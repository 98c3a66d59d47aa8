/*
 * Builds a firmware file in memory: a zeroed 1024-byte header receives the marker, the image
 * length and the key bytes at fixed offsets, the plain image follows, and each whole 256-byte
 * block of the image is enciphered in place under the key turned into cipher words. Keys are drawn
 * at random or converted between 16 bytes and 32 hexadecimal digits, high digit first.
 */
#include "sim/firmware_pack/firmware_pack.h"

#include <random>

#include "platform/byte_order.h"
#include "upgrade/firmware_cipher.h"

namespace sim {

namespace {

// The file layout, written down again from its definition rather than taken
// from the loader, so that a misreading on one side does not hide in the other.
constexpr std::size_t kHeaderSize = 1024;
constexpr std::size_t kMarkerAt = 516;
constexpr std::size_t kImageLengthAt = 520;
constexpr std::size_t kKeyAt = 540;
constexpr std::uint32_t kMarker = 0xAA;
constexpr std::size_t kBlockSize = 256;
constexpr pelmar::CipherParameters kImageCipher{0xC459B4B1, 32};

constexpr std::size_t kHexDigitsPerByte = 2;
constexpr unsigned kBitsPerHexDigit = 4;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PackFirmware(std::span<const std::uint8_t> plain,
                                                      const FirmwareKeyBytes& key) {
  // The check keeps the length within its 32-bit header field and the file under the size the
  // upgrade accepts.
  if (plain.size() > kLargestPlainImage) return std::nullopt;
  std::vector<std::uint8_t> file(kHeaderSize + plain.size(), 0);
  pelmar::put_u32le(file, kMarkerAt, kMarker);
  pelmar::put_u32le(file, kImageLengthAt, static_cast<std::uint32_t>(plain.size()));
  std::copy(key.begin(), key.end(), file.begin() + kKeyAt);
  std::copy(plain.begin(), plain.end(), file.begin() + kHeaderSize);

  const pelmar::CipherKey words = pelmar::CipherKeyFromBytes(key);
  const std::span<std::uint8_t> image = std::span<std::uint8_t>(file).subspan(kHeaderSize);
  // The condition stops before a partial block: a 600-byte image has the blocks at 0 and 256
  // enciphered, and its last 88 bytes stay plain.
  for (std::size_t at = 0; at + kBlockSize <= image.size(); at += kBlockSize) {
    pelmar::EncipherBlock(image.subspan(at, kBlockSize), words, kImageCipher);
  }
  return file;
}

FirmwareKeyBytes RandomFirmwareKey() {
  std::random_device source;
  std::uniform_int_distribution<unsigned> byte(0, 0xFF);
  FirmwareKeyBytes key{};
  for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(byte(source));
  return key;
}

std::optional<FirmwareKeyBytes> ParseFirmwareKey(std::string_view text) {
  FirmwareKeyBytes key{};
  // Any length other than 32 characters is refused before a digit is read, so the indexing below
  // stays inside the text.
  if (text.size() != key.size() * kHexDigitsPerByte) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = HexDigitValue(text[i * kHexDigitsPerByte]);
    const int low = HexDigitValue(text[i * kHexDigitsPerByte + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "a3" gives high 10 and low 3, so the byte is 10 << 4 | 3 = 0xA3.
    key[i] = static_cast<std::uint8_t>((high << kBitsPerHexDigit) | low);
  }
  return key;
}

std::string FormatFirmwareKey(const FirmwareKeyBytes& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : key) {
    text += kDigits[b >> kBitsPerHexDigit];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace sim
