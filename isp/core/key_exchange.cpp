/*
 * Derives the scrambling key: MakeSeed builds the random seed, DeriveKey turns seven seed bytes,
 * an ID sum and the chip type into eight key bytes, KeyCheckByte sums them, and Scramble XORs data
 * with them.
 */
#include "isp/core/key_exchange.h"

#include <chrono>
#include <ctime>
#include <numeric>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_state.h"

namespace trelvi {

namespace {

// There are 31 possible lengths, so IspRandom() % 31 plus 30 gives 30..60.
constexpr std::uint32_t kSeedLengthSpread = kLongestSeed - kShortestSeed + 1;
constexpr std::uint32_t kLowByte = 0xFF;

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::uint32_t TickMilliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::vector<std::uint8_t> MakeSeed() {
  SeedIspRandom(static_cast<std::uint32_t>(std::time(nullptr)));
  const std::size_t length = kShortestSeed + IspRandom() % kSeedLengthSpread;
  std::vector<std::uint8_t> seed(length);
  for (std::uint8_t& byte : seed) {
    // The addition wraps modulo 256; for example, 0xF0 + 0x20 stores 0x10.
    byte = static_cast<std::uint8_t>((IspRandom() & kLowByte) + (TickMilliseconds() & kLowByte));
  }
  return seed;
}

ScrambleKeyBytes DeriveKey(std::span<const std::uint8_t> seed, std::span<const std::uint8_t, 8> uid,
                           SeriesCode series_code, std::uint8_t chip_type) {
  ScrambleKeyBytes key{};
  if (seed.empty()) return key;
  // Example: with L = 30, q7 = 4 and q5 = 6, so the positions are 16, 6, 4, 24, 12, 18, 20. These
  // stay below L because 6q7 ≤ 6L/7 and 3q5 ≤ 3L/5.
  const std::size_t q7 = seed.size() / 7;
  const std::size_t q5 = seed.size() / 5;
  const std::uint8_t s = Sum(uid.first(quirks::KeyIdBytes(series_code)));
  const std::size_t positions[] = {4 * q7, q5, q7, 6 * q7, 3 * q7, 3 * q5, 5 * q7};
  for (std::size_t i = 0; i < std::size(positions); ++i) {
    key[i] = static_cast<std::uint8_t>(seed[positions[i]] ^ s);
  }
  // Only byte 7 depends on the chip type.
  key[7] = static_cast<std::uint8_t>(key[0] + chip_type);
  return key;
}

std::uint8_t KeyCheckByte(const ScrambleKeyBytes& key) { return Sum(key); }

void Scramble(std::span<std::uint8_t> data, const ScrambleKeyBytes& key) {
  // Applying this twice with the same key restores the data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % key.size()];
}

}  // namespace trelvi
