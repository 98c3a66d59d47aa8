/*
 * Implements a block-TEA style cipher over 32-bit words. EncipherWords runs `cycles` rounds
 * forward over the words, adding `delta` to a running sum before each round. DecipherWords undoes
 * them by starting from cycles × delta and walking the words backwards. The block functions unpack
 * the whole little-endian words into a temporary vector, run the word routine and pack the words
 * back, so bytes short of a final word are left untouched. CipherKeyFromBytes supplies the four
 * key words that both directions index.
 */
#include "upgrade/firmware_cipher.h"

#include <vector>

#include "platform/byte_order.h"

namespace pelmar {

namespace {

constexpr std::size_t kWordBytes = 4;
constexpr std::size_t kSmallestBlockWords = 2;
constexpr unsigned kKeyIndexMask = 3;

std::uint32_t Mix(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e,
                  const CipherKey& key) {
  // The index is the low two bits of p XORed with the two sum bits from KeyIndexBits, so it always
  // lands in 0..3 within the key array.
  const std::uint32_t k = key[(static_cast<std::uint32_t>(p) & kKeyIndexMask) ^ e];
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k ^ z));
}

std::uint32_t KeyIndexBits(std::uint32_t sum) { return (sum >> 2) & kKeyIndexMask; }

// Runs `transform` over the block's whole words as host words, then stores them back.
template <typename Transform>
void OverWords(std::span<std::uint8_t> block, Transform transform) {
  std::vector<std::uint32_t> words(block.size() / kWordBytes);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = get_u32le(block, i * kWordBytes);
  transform(std::span<std::uint32_t>(words));
  for (std::size_t i = 0; i < words.size(); ++i) put_u32le(block, i * kWordBytes, words[i]);
}

}  // namespace

void EncipherWords(std::span<std::uint32_t> v, const CipherKey& key, CipherParameters parameters) {
  const std::size_t n = v.size();
  if (n < kSmallestBlockWords) return;
  std::uint32_t sum = 0;
  std::uint32_t z = v[n - 1];
  for (std::uint32_t cycle = 0; cycle < parameters.cycles; ++cycle) {
    sum += parameters.delta;
    const std::uint32_t e = KeyIndexBits(sum);
    std::size_t p = 0;
    for (; p < n - 1; ++p) {
      const std::uint32_t y = v[p + 1];
      v[p] += Mix(sum, y, z, p, e, key);
      z = v[p];
    }
    // The last word wraps around: its right neighbour is v[0], which this cycle has already
    // changed, and decipher relies on exactly that order.
    const std::uint32_t y = v[0];
    v[p] += Mix(sum, y, z, p, e, key);
    z = v[p];
  }
}

void DecipherWords(std::span<std::uint32_t> v, const CipherKey& key, CipherParameters parameters) {
  const std::size_t n = v.size();
  if (n < kSmallestBlockWords) return;
  // Counting the cycles instead of waiting for the sum to come back to 0
  // keeps any delta and any cycle count exact (and 0 cycles a no-op).
  std::uint32_t sum = parameters.cycles * parameters.delta;
  std::uint32_t y = v[0];
  for (std::uint32_t cycle = 0; cycle < parameters.cycles; ++cycle) {
    const std::uint32_t e = KeyIndexBits(sum);
    // Going from the last word down to the first mirrors the encipher order, so each word is
    // undone against the same neighbour values it was mixed with. For n = 2, encipher updates v[0]
    // then v[1], and decipher restores v[1] then v[0].
    for (std::size_t p = n - 1; p > 0; --p) {
      const std::uint32_t z = v[p - 1];
      v[p] -= Mix(sum, y, z, p, e, key);
      y = v[p];
    }
    const std::uint32_t z = v[n - 1];
    v[0] -= Mix(sum, y, z, 0, e, key);
    y = v[0];
    sum -= parameters.delta;
  }
}

CipherKey CipherKeyFromBytes(std::span<const std::uint8_t, kCipherKeyBytes> bytes) {
  CipherKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = get_u32le(bytes, i * kWordBytes);
  return key;
}

void EncipherBlock(std::span<std::uint8_t> block, const CipherKey& key, CipherParameters parameters) {
  OverWords(block, [&](std::span<std::uint32_t> words) { EncipherWords(words, key, parameters); });
}

void DecipherBlock(std::span<std::uint8_t> block, const CipherKey& key, CipherParameters parameters) {
  OverWords(block, [&](std::span<std::uint32_t> words) { DecipherWords(words, key, parameters); });
}

}  // namespace pelmar
