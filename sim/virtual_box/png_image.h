// A minimal PNG writer (8-bit gray, uncompressed deflate) so that pictures
// the simulators hold can be looked at, without an image library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelmar::sim {

// Writes width x height gray pixels (row by row, 0 black) as a PNG file.
bool WriteGrayPng(const std::string& path, int width, int height, std::span<const std::uint8_t> gray);

}  // namespace pelmar::sim
