// USB arrival and removal notification: the handler that keeps the device
// table current while notification is on. It runs on the USB layer's
// notification thread and stands aside while the busy flag is set (a flash
// operation owns the table) or when the interface is not USB.
#pragma once

#include <cstdint>

namespace trelvi {

// Registers the arrival/removal handler with the USB driver layer, or
// unregisters it. Trelvi_SetIspOption calls it for the USB interface.
void UpdateDeviceNotification(bool enable);

// What the layer calls: event 3 takes arriving bootloaders into the free
// slots after the count; any other event drops the slots whose device has
// gone and moves the later ones down. Then DeviceChangeCallback gets
// (event, mask of the changed slots, device count).
void HandleUsbDeviceEvent(std::uint32_t event, void* context);

}  // namespace trelvi
