// Any picture made into an LCD picture: fitted into 128 x 64 keeping its
// proportions (centred, the margins unlit), turned gray (transparent parts
// count as white) and then into one bit per pixel, by error diffusion or by
// a threshold, in the LCD's band layout. Dark becomes lit, as the LCD shows
// lit pixels dark.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "boxlink/box_settings.h"

namespace pelmar {

inline constexpr int kLcdWidth = 128;
inline constexpr int kLcdHeight = 64;

using LcdPicture = std::array<std::uint8_t, kPictureBytes>;

// `rgba`: width x height pixels, row by row, four bytes each (alpha 255
// opaque). With `threshold` (0-255) a pixel is lit when its gray is below
// it; without, Floyd-Steinberg error diffusion decides.
LcdPicture LcdPictureFromRgba(int width, int height, std::span<const std::uint8_t> rgba,
                              std::optional<int> threshold = std::nullopt);

// Pixel (x, y) of a picture in band layout, (0, 0) top left; true = lit.
bool LcdPictureLit(std::span<const std::uint8_t, kPictureBytes> picture, int x, int y);

}  // namespace pelmar
