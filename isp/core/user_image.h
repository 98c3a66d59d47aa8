// What the programming run takes from the HEX service (isp/services/intel_hex.h)
// for the current chip: its padding byte, and the converter's faults as the
// library's messages.
#pragma once

#include <cstdint>

#include "isp/services/intel_hex.h"

namespace trelvi {

// The byte that pads an image for the current chip: 0x00 or 0xFF.
std::uint8_t ImagePaddingByte();

// Sends the message of a HEX fault (kind 1, "Hex file ... err@HexToBin.").
void ReportHexFault(HexFault fault);

}  // namespace trelvi
