#include "isp/core/device_slot.h"

#include <unistd.h>

#include "isp/core/busy_state.h"
#include "isp/core/isp_api.h"
#include "isp/core/isp_state.h"
#include "platform/serial_port.h"
#include "platform/usb_layer.h"

namespace trelvi {

void HoldHandle(IspDeviceSlot& slot, std::intptr_t handle, std::uint32_t interface_type) {
  slot.Handle = handle;
  slot.HandleInterface = interface_type;
}

void CloseDeviceSlot(std::uint32_t index) {
  if (index >= kDeviceSlotCount) return;
  IspDeviceSlot& slot = IspState().slots[index];
  if (slot.Handle == kClosedHandle) return;
  switch (slot.HandleInterface) {
    case TRELVI_INTERFACE_USB: pelmar::UsbClose(static_cast<std::int32_t>(slot.Handle)); break;
    case TRELVI_INTERFACE_SERIAL: pelmar::CloseSerialPort(static_cast<int>(slot.Handle)); break;
    default: ::close(static_cast<int>(slot.Handle)); break;  // a socket
  }
  slot.Handle = kClosedHandle;
}

}  // namespace trelvi

extern "C" TRELVI_ISP_API int32_t Trelvi_CloseDevice(uint32_t index) {
  const trelvi::BusyScope busy;
  // An index outside the device table is refused and touches nothing.
  if (index >= trelvi::IspState().device_count || index >= trelvi::kDeviceSlotCount) return 0;
  trelvi::CloseDeviceSlot(index);
  return 1;
}
