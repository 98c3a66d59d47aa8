// Trelvi_EnumDevices (isp_api.h) and the pieces of it that USB arrival
// handling (device_notify.cpp) shares.
#pragma once

#include <cstdint>
#include <string_view>

#include "isp/core/device_slot.h"

namespace trelvi {

// True when the open USB device's descriptor names one of the bootloader
// product IDs (0x55E0, 0x55E1, 0xE035, 0xE036).
bool IsBootloaderDevice(std::int32_t usb_handle);

// Stores a device path in the slot, cut to fit and zero-terminated.
void SetSlotPath(IspDeviceSlot& slot, std::string_view path);

// The slot's device path.
std::string_view SlotPath(const IspDeviceSlot& slot);

// True when the first four bytes of the slot's unique ID are not all zero.
bool SlotHasUid(const IspDeviceSlot& slot);

}  // namespace trelvi
