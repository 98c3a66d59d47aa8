// The USB transport: request frames as one bulk write to endpoint 0x02,
// responses read from 0x82 (or 0x83 for the chips that answer there).
#pragma once

#include <cstdint>
#include <span>

namespace trelvi {

// Writes the frame; true only when every byte went out.
bool UsbSendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length);

// Reads the response to `command` (at most 3 reads, each bounded by the
// handle's read time-out); see transport.h for the contract.
bool UsbReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                     std::uint32_t& length);

}  // namespace trelvi
