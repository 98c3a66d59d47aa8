// The virtual box's font for LCD text: printable ASCII in 5 x 7 pixel glyphs,
// drawn in cells of 6 x 8 (one column and one row apart).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pelmar::sim {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kCellWidth = 6;
inline constexpr int kCellHeight = 8;

// The glyph's rows from the top, bit 4 the leftmost column; nothing for a
// byte outside 0x20-0x7E.
std::optional<std::array<std::uint8_t, kGlyphHeight>> Glyph(std::uint8_t character);

}  // namespace pelmar::sim
