#include "isp/core/device_slot.h"

#include <unistd.h>

#include "isp/core/isp_api.h"
#include "isp/core/isp_state.h"

namespace trelvi {

void CloseDeviceSlot(std::uint32_t index) {
  IspLibraryState& state = IspState();
  if (index >= kDeviceSlotCount) return;
  IspDeviceSlot& slot = state.slots[index];
  if (slot.Handle == kClosedHandle) return;
  // Serial ports and sockets are file descriptors. USB handles are closed
  // through the USB driver layer once the USB transport exists.
  if (state.options.InterfaceType != TRELVI_INTERFACE_USB) ::close(static_cast<int>(slot.Handle));
  slot.Handle = kClosedHandle;
}

}  // namespace trelvi

extern "C" TRELVI_ISP_API int32_t Trelvi_CloseDevice(uint32_t index) {
  // An index outside the device table is refused and touches nothing.
  if (index >= trelvi::IspState().device_count || index >= trelvi::kDeviceSlotCount) return 0;
  trelvi::CloseDeviceSlot(index);
  return 1;
}
