// Names of the keys of the USB HID keyboard usage table (usage page 0x07),
// the codes that live input and scripts send: "A", "Enter", "Left Shift".
#pragma once

#include <cstdint>
#include <string>

namespace pelmar {

inline constexpr std::uint8_t kFirstModifierUsage = 0xE0;  // Left Control
inline constexpr std::uint8_t kLastModifierUsage = 0xE7;   // Right GUI

// The key's name, or "key 0xNN" for a code the table leaves reserved.
std::string KeyUsageName(std::uint8_t usage);

// True for the eight modifier keys (0xE0-0xE7).
constexpr bool IsModifierUsage(std::uint8_t usage) {
  return usage >= kFirstModifierUsage && usage <= kLastModifierUsage;
}

}  // namespace pelmar
