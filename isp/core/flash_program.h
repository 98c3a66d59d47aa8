// The programming run over USB and serial ports: Trelvi_FlashProgramB,
// Trelvi_FlashVerifyB (the same run with the verify-only flag set) and
// Trelvi_IspEnd, declared in isp_api.h. A transport with a run of its own
// (Transport::program_run, the network's) is handed the run instead.
#pragma once

#include <cstdint>

#include "isp/core/device_slot.h"
#include "isp/core/messages.h"

namespace trelvi {

// The bootloader-version line (kind 2) of the device in `slot`, from the
// version its configuration read gave: "BTVER:%X%X.%X%X", or with the chip
// type as a letter for the families that name their version so.
void SendBootVersion(const IspDeviceSlot& slot);

// What the network's runs and the data-flash operations do first on a device
// they cannot take for the chip selected: identify it into the slot
// (`not_identified` is the message when that fails; it may take the device
// path), refuse a series code other than the stored one ("MCU type not
// match"), and read the five configuration items into the slot ("Read
// config failure."). False, with the step's message, when a step fails.
bool IdentifyAndReadConfig(IspDeviceSlot& slot, MessageId not_identified);

// Kilobytes a run erases: the whole code flash when `erase_whole` is on,
// else the image rounded up to whole kilobytes; at least 8 KB either way.
std::uint32_t EraseKilobytes(std::uint32_t image_length, std::uint32_t code_flash_size, bool erase_whole);

}  // namespace trelvi
