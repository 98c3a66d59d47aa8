// Whether the box's bootloader is plugged in but may not be opened by this
// user: without the udev rule its USB node belongs to root, the library's
// enumeration cannot open it and would report no bootloader for ever.
#pragma once

#include <filesystem>
#include <string>

namespace pelmar {

// The usbfs node (/dev/bus/usb/BBB/DDD) of the first device in `sysfs_devices`
// (the kernel's /sys/bus/usb/devices) with a bootloader product ID whose node
// under `usbfs` exists but may not be opened for lack of permission; empty
// when there is none.
std::string DeniedBootloaderNode(const std::filesystem::path& sysfs_devices = "/sys/bus/usb/devices",
                                 const std::filesystem::path& usbfs = "/dev/bus/usb");

}  // namespace pelmar
