// Makes firmware files from plain images, for tests and the simulated
// upgrade: the 1024-byte header with marker, image length and key, then the
// image with every whole 256-byte block enciphered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using FirmwareKeyBytes = std::array<std::uint8_t, 16>;

// The largest plain image whose file the upgrade accepts (the file stays under 65536 bytes).
inline constexpr std::size_t kLargestPlainImage = 65535 - 1024;

// The firmware file of `plain` under `key` (the key bytes as they stand in
// the header); nothing when the image is larger than kLargestPlainImage.
std::optional<std::vector<std::uint8_t>> PackFirmware(std::span<const std::uint8_t> plain,
                                                      const FirmwareKeyBytes& key);

// A key from the system's random source.
FirmwareKeyBytes RandomFirmwareKey();

// Reads 32 hexadecimal digits (the key bytes in header order); nothing for any other text.
std::optional<FirmwareKeyBytes> ParseFirmwareKey(std::string_view text);

// The key as 32 lower-case hexadecimal digits.
std::string FormatFirmwareKey(const FirmwareKeyBytes& key);

}  // namespace sim
