// What the programming run takes from the HEX service (isp/services/intel_hex.h)
// for the current chip: its padding byte, and the converter's faults as the
// library's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/services/intel_hex.h"

namespace trelvi {

// The byte that pads an image for the current chip: 0x00 or 0xFF.
std::uint8_t ImagePaddingByte();

// Sends the message of a HEX fault (kind 1, "Hex file ... err@HexToBin.").
void ReportHexFault(HexFault fault);

// What a programming run loads: `user_file` into a scratch image of ten
// times the current chip's code flash plus `spare` bytes (a HEX text may
// place data anywhere below its own length), padded for the chip, its HEX
// faults reported. `length` receives the loaded length, which may exceed the
// code flash (the run decides). False when it does not load or the image
// cannot be allocated; the run sends its own message then.
bool LoadRunImage(std::span<const std::uint8_t> user_file, std::uint32_t binary_flag, std::size_t spare,
                  std::vector<std::uint8_t>& image, std::uint32_t& length);

}  // namespace trelvi
