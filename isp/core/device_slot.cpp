/*
 * Keeps each device's slot reachable and closable. SlotAt bounds an index by both the device count
 * and the 32-entry table, and the path helpers keep a fixed zero-terminated buffer. HoldHandle
 * records the transport a handle came through, so CloseDeviceSlot closes it the same way and marks
 * it kClosedHandle.
 */
#include "isp/core/device_slot.h"

#include <algorithm>
#include <cstring>

#include "isp/core/busy_state.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

constexpr std::size_t kUidPresenceBytes = 4;

}  // namespace

IspDeviceSlot* SlotAt(std::uint32_t index) {
  IspLibraryState& state = IspState();
  // Both limits apply: a device count above 32 still yields no slot past the table.
  if (index >= state.device_count || index >= kDeviceSlotCount) return nullptr;
  return &state.slots[index];
}

void SetSlotPath(IspDeviceSlot& slot, std::string_view path) {
  slot.DevicePath.fill('\0');
  // At most size minus one bytes are copied over the zero fill, so a 300-character path keeps its
  // first 259 and the last byte stays zero.
  std::copy_n(path.begin(), std::min(path.size(), slot.DevicePath.size() - 1), slot.DevicePath.begin());
}

std::string_view SlotPath(const IspDeviceSlot& slot) {
  return {slot.DevicePath.data(), strnlen(slot.DevicePath.data(), slot.DevicePath.size())};
}

bool SlotHasUid(const IspDeviceSlot& slot) {
  return std::any_of(slot.ChipUid.begin(), slot.ChipUid.begin() + kUidPresenceBytes,
                     [](std::uint8_t b) { return b != 0; });
}

void HoldHandle(IspDeviceSlot& slot, std::intptr_t handle, const Transport& transport) {
  slot.Handle = handle;
  slot.HandleTransport = &transport;
}

void CloseDeviceSlot(IspDeviceSlot& slot) {
  if (slot.Handle == kClosedHandle) return;
  if (slot.HandleTransport != nullptr) slot.HandleTransport->close(slot.Handle);
  // The accepted connection is the handle: closed now, never a second time.
  if (slot.AcceptedSocket == slot.Handle) slot.AcceptedSocket = kClosedHandle;
  slot.Handle = kClosedHandle;
}

}  // namespace trelvi

extern "C" TRELVI_ISP_API int32_t Trelvi_CloseDevice(uint32_t index) {
  const trelvi::BusyScope busy;
  // An index outside the device table is refused and touches nothing.
  trelvi::IspDeviceSlot* slot = trelvi::SlotAt(index);
  if (slot == nullptr) return 0;
  trelvi::CloseDeviceSlot(*slot);
  return 1;
}
