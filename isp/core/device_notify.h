// USB arrival and removal notification: the handler that keeps the device
// table current while notification is on. It runs on the USB layer's
// notification thread, does nothing when the interface is not USB, and
// keeps an event that comes while an operation holds the busy state
// (busy_state.h) until the operation has ended.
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
