// The one picture the program holds: a 128 x 64 logo for the box's LCD,
// sent after every connect and by the picture button.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "boxlink/box_settings.h"

namespace pelmar {

// The logo's 1024 bytes in the LCD's band layout.
std::span<const std::uint8_t, kPictureBytes> LogoPicture();

// The logo's pixel at column x, row y (0,0 top left) as drawn: true = lit.
bool LogoPixel(int x, int y);

}  // namespace pelmar
