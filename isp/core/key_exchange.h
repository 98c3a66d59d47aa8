// The per-device scrambling key: a fresh random seed goes to the chip, and
// both sides derive the same eight key bytes from the seed, the chip's unique
// ID and its chip type. The key itself never travels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/core/series.h"

namespace trelvi {

using ScrambleKeyBytes = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kShortestSeed = 30;
inline constexpr std::size_t kLongestSeed = 60;

// A new seed of 30..60 bytes. Reseeds the library's generator with the time
// in seconds; each byte is a random low byte plus the low byte of the
// millisecond tick.
std::vector<std::uint8_t> MakeSeed();

// The key for `seed` (at least one byte): with L its length, q7 = L / 7,
// q5 = L / 5 and s the 8-bit sum of the first KeyIdBytes(series_code) ID
// bytes, bytes 0..6 are seed[4q7], seed[q5], seed[q7], seed[6q7], seed[3q7],
// seed[3q5], seed[5q7], each XOR s, and byte 7 is byte 0 plus the chip type.
ScrambleKeyBytes DeriveKey(std::span<const std::uint8_t> seed, std::span<const std::uint8_t, 8> uid,
                           SeriesCode series_code, std::uint8_t chip_type);

// The 8-bit sum of the key bytes: what the chip answers as its check byte.
std::uint8_t KeyCheckByte(const ScrambleKeyBytes& key);

// XORs data byte i with key byte i mod 8, i counted from the first data byte.
void Scramble(std::span<std::uint8_t> data, const ScrambleKeyBytes& key);

}  // namespace trelvi
