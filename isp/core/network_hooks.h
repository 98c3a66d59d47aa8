// Where the network transport plugs into the core: the network branches of
// the frame dispatch, of Trelvi_EnumDevices and of the programming run. network_hooks.cpp answers
// "not available" until the network transport provides them.
#pragma once

#include <cstdint>
#include <span>

#include "isp/core/isp_api.h"

namespace trelvi {

// Sends a request frame over the device's TCP connection (transport.h contract).
bool NetSendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length);

// Receives a response frame over the device's TCP connection (transport.h contract).
bool NetReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                     std::uint32_t& length);

// The network discovery of Trelvi_EnumDevices: fills up to `maximum` records
// and returns the device count.
std::int32_t NetEnumerateDevices(IspDeviceEntry* records, std::uint32_t maximum);

// The whole programming run of Trelvi_FlashProgramB (and, with the
// verify-only flag set, Trelvi_FlashVerifyB) over the network: 1 or 0.
std::int32_t NetFlashProgram(std::uint32_t index, const std::uint8_t* image, std::uint32_t length,
                             std::uint32_t binary_flag);

}  // namespace trelvi
