// Code protection: reading the raw configuration items, removing the read
// and write protection, and telling whether a chip's code is protected
// (TrelviIsp_ReadConfig, Trelvi_IspRemoveProtect, Trelvi_GetIspCodeProtect in
// isp_api.h), and what the programming run shares with them.
#pragma once

#include <cstdint>

#include "isp/core/device_slot.h"

namespace trelvi {

// True when the slot's items say the code is free: item 0x01 starts with
// 0xA5 (no read protection) and item 0x04 is FF FF FF FF (no write protection).
bool CodeIsFree(const IspDeviceSlot& slot);

// True when item 0x01 holds the read protection (its first byte is not 0xA5).
bool ReadProtectionOn(const IspDeviceSlot& slot);

}  // namespace trelvi
