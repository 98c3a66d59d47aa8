// What the USB transport's table (usb_transport.cpp) takes from the files
// beside it.
#pragma once

#include <cstdint>

#include "isp/core/transport.h"

namespace trelvi {

// The USB enumeration (usb_enumeration.cpp): the bootloaders of the selected
// chip into the device table and the caller's records.
std::int32_t ListUsbBootloaders(const DeviceListing& listing);

}  // namespace trelvi
