// The one way a USB device becomes a bootloader the library talks to: open
// it into a slot, give it the bootloader time-outs, check its descriptor,
// identify the chip. Device open stops after the time-outs; enumeration and
// arrival handling run every step.
#pragma once

#include <cstdint>
#include <string_view>

#include "isp/core/device_slot.h"
#include "isp/core/series.h"

namespace trelvi {

// Read and write time-outs of every bootloader handle.
inline constexpr std::uint32_t kUsbBootloaderTimeoutMs = 1000;

// Opens the USB device `name` with exclusive access into `slot` (which holds
// no handle) and sets its time-outs. False when it cannot be opened.
bool OpenUsbInto(IspDeviceSlot& slot, std::string_view name);

// True when the open USB device's descriptor names one of the bootloader
// product IDs (0x55E0, 0x55E1, 0xE035, 0xE036).
bool IsBootloaderDevice(std::int32_t usb_handle);

// How far a probe got, each stage past the one before.
enum class UsbProbe { kNotOpened, kNotBootloader, kNotIdentified, kIdentified };

// Opens `name` into `slot` (OpenUsbInto), checks its descriptor before
// anything is sent to it, then identifies the chip as the enumeration does
// (the current chip descriptor's type and series code). On kIdentified the
// reported type and series code are in `type` and `code`. The slot keeps the
// handle whatever the result: the caller closes it (SlotCloser).
UsbProbe ProbeUsbBootloader(IspDeviceSlot& slot, std::string_view name, std::uint8_t& type, SeriesCode& code);

}  // namespace trelvi
