// What the network transport's table (network_transport.cpp) takes from the
// files beside it: the discovery, the programming run and the data-flash
// operations, each wrapping its ISP frames in the connection a device opens
// back (net_link.h): connect, frames, end frame, disconnect.
#pragma once

#include <cstdint>

#include "isp/core/transport.h"

namespace trelvi {

// The network branch of Trelvi_EnumDevices (network_discovery.cpp): a
// broadcast discovery, then each device found connected, identified and its
// configuration read. Returns the device count.
std::int32_t NetDiscover(const DeviceListing& listing);

// The programming run over the network (network_program_run.cpp), handed
// over from Trelvi_FlashProgramB and Trelvi_FlashVerifyB. 1 when it succeeded.
std::int32_t NetProgramRun(std::uint32_t index, const std::uint8_t* image, std::uint32_t length,
                           std::uint32_t binary_flag);

// The data-flash operations over the network (network_data_flash.cpp),
// handed over from Trelvi_WriteDataFlash (which always erases and writes)
// and Trelvi_ReadDataFlash. 1 or 0.
std::int32_t NetWriteDataFlash(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                               const std::uint8_t* data);
std::int32_t NetReadDataFlash(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                              std::uint8_t* buffer);

// The longest data-flash transfer of one network call: 63 KB.
inline constexpr std::uint32_t kNetDataFlashLimit = 64512;

}  // namespace trelvi
