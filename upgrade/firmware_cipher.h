// The block cipher of firmware images: the corrected block TEA (XXTEA) over
// whole little-endian 32-bit words. Its core takes the delta and the number
// of cycles, so that it can be checked against the published cipher; the
// firmware files use their own pair (kFirmwareCipher).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmar {

// The 128-bit key as four words k[0] ... k[3].
using CipherKey = std::array<std::uint32_t, 4>;

inline constexpr std::size_t kCipherKeyBytes = 16;

struct CipherParameters {
  std::uint32_t delta;
  std::uint32_t cycles;
};

// The published cipher's delta; its cycle count depends on the block length.
inline constexpr std::uint32_t kStandardCipherDelta = 0x9E3779B9;

// The firmware images' pair: their own delta and a fixed 32 cycles.
inline constexpr CipherParameters kFirmwareCipher{0xC459B4B1, 32};

// The published cipher's cycle count for a block of `words` words (6 + 52 / words).
constexpr std::uint32_t StandardCipherCycles(std::size_t words) {
  return static_cast<std::uint32_t>(6 + 52 / words);
}

// Enciphers the words in place. Blocks of fewer than two words are left as they are.
void EncipherWords(std::span<std::uint32_t> words, const CipherKey& key, CipherParameters parameters);

// Deciphers the words in place; the inverse of EncipherWords.
void DecipherWords(std::span<std::uint32_t> words, const CipherKey& key, CipherParameters parameters);

// The key from its 16 bytes, four little-endian words in order.
CipherKey CipherKeyFromBytes(std::span<const std::uint8_t, kCipherKeyBytes> bytes);

// Enciphers the whole little-endian words of `block` in place; bytes after the
// last whole word stay as they are.
void EncipherBlock(std::span<std::uint8_t> block, const CipherKey& key, CipherParameters parameters);

// Deciphers the whole little-endian words of `block` in place, as EncipherBlock.
void DecipherBlock(std::span<std::uint8_t> block, const CipherKey& key, CipherParameters parameters);

}  // namespace pelmar
