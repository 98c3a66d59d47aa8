// USB arrival and removal notification: the handler that keeps the device
// table current while notification is on.
#pragma once

namespace trelvi {

// Registers the arrival/removal handler with the USB driver layer, or
// unregisters it. Trelvi_SetIspOption calls it for the USB interface.
void UpdateDeviceNotification(bool enable);

}  // namespace trelvi
