// The built-in USB driver: libusb-1.0 on the machine's real USB devices.
// It lists the bootloaders (devices with one of the bootloader product IDs),
// names them by their usbfs path (/dev/bus/usb/BBB/DDD), claims interface 0
// on open, and reports arrival and removal through libusb hotplug.
#pragma once

#include <array>
#include <cstdint>

#include "platform/usb_driver.h"

namespace pelmar {

// The product IDs under which the bootloaders present themselves (any
// vendor ID); other devices are not the driver's business and are never
// listed or opened.
inline constexpr std::array<std::uint16_t, 4> kBootloaderProductIds = {0x55E0, 0x55E1, 0xE035, 0xE036};

// The driver table; initialises libusb at its first use. A machine without
// usable USB (no usbfs, no permission) gets a driver that lists nothing.
const TrelviUsbDriver* LibusbDriver();

}  // namespace pelmar
