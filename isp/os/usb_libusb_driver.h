// The built-in USB driver: libusb-1.0 on the machine's real USB devices.
// It lists the devices with a bootloader product ID, names them by their
// usbfs path (/dev/bus/usb/BBB/DDD), and opens only those that look like a
// bootloader: an interface of the active configuration with a bulk OUT
// endpoint 0x02 and a bulk IN endpoint 0x82 (any class), which it claims.
// Arrival and removal come through libusb hotplug.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "isp/os/usb_driver.h"
#include "isp/os/usb_layer.h"

namespace trelvi::os {

// The driver table; initialises libusb at its first use. A machine without
// usable USB (no usbfs, no permission) gets a driver that lists nothing.
const TrelviUsbDriver* LibusbDriver();

// Looks for the bootloader's interface in a device's descriptors as its
// usbfs node gives them: the 18-byte device descriptor, then every
// configuration descriptor with its interface and endpoint descriptors.
// `configuration` is the bConfigurationValue in use (nothing: the first
// configuration). Returns the number of the first interface whose default
// setting has a bulk OUT endpoint 0x02 and a bulk IN endpoint 0x82, whatever
// its class; nothing when there is none or the descriptors are malformed.
std::optional<std::uint8_t> BootloaderInterfaceOf(std::span<const std::uint8_t> descriptors,
                                                  std::optional<std::uint8_t> configuration);

}  // namespace trelvi::os
