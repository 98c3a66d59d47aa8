#include "isp/core/device_notify.h"

namespace trelvi {

// The enumeration brings the handler and its registration with the USB
// driver layer; until then there is nothing to register.
void UpdateDeviceNotification(bool /*enable*/) {}

}  // namespace trelvi
