// Data flash and OTP: Trelvi_WriteDataFlash, Trelvi_ReadDataFlash,
// Trelvi_ReadOTP and Trelvi_WriteOTP (isp_api.h). Over USB and serial ports
// the operations work on a device opened as every operation opens it; a
// transport with data-flash operations of its own (the network's,
// network_data_flash.cpp) is handed the call instead, and shares the steps
// below. The OTP calls have only the local form: over the network no device
// can be opened for them, and they return 0.
#pragma once

#include <cstdint>
#include <optional>

#include "isp/core/device_slot.h"
#include "isp/core/messages.h"

namespace trelvi {

// The erase unit of the data flash.
inline constexpr std::uint32_t kDataEraseUnit = 1024;

// The names the refusals of a start address or a length give.
inline constexpr const char* kWriteDataFlashName = "WriteDataFlash";
inline constexpr const char* kReadDataFlashName = "ReadDataFlash";

// The length from `address` that fits the current chip's data flash:
// `length` cut at the bound. Nothing, with a message naming `operation`,
// when `address` lies at or beyond the bound (nothing of the data flash is
// there), including a chip without data flash.
std::optional<std::uint32_t> ClipToDataFlash(std::uint32_t address, std::uint32_t length, const char* operation);

// After the key exchange: erases the 1 KB blocks that `length` bytes from
// `address` touch, then (unless `erase_only`) writes `data` in chunks of
// TransferBlockSize - 8 bytes, then the closing empty write when
// `closing_write` is set. False, with the message of the step, on failure.
bool EraseAndWriteDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                            const std::uint8_t* data, bool erase_only, bool closing_write);

// Reads `length` bytes from `address` into `buffer` in chunks of
// TransferBlockSize - 6 bytes. False, with `failed` as its message, when a
// chunk is refused.
bool ReadDataFlashChunks(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer,
                         MessageId failed);

}  // namespace trelvi
