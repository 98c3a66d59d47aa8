#include "isp/core/device_notify.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "isp/core/busy_state.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/transport.h"
#include "isp/core/usb_probe.h"
#include "isp/os/usb_layer.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

// How many device numbers a notification looks at.
constexpr std::uint32_t kScannedDeviceNumbers = 16;

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (std::uint32_t number = 0; number < kScannedDeviceNumbers; ++number) {
    std::optional<std::string> name = os::UsbDeviceName(number);
    if (!name || name->empty()) break;
    names.push_back(std::move(*name));
  }
  return names;
}

bool IsSlotPath(const std::string& name) {
  const IspLibraryState& state = IspState();
  for (std::uint32_t i = 0; i < state.device_count && i < kDeviceSlotCount; ++i) {
    if (SlotPath(state.slots[i]) == name) return true;
  }
  return false;
}

// Takes a new bootloader into the slot at the count. Its descriptor is
// checked before anything is sent to it; the device is closed again on every
// way out, an exception's included.
bool TakeArrival(const std::string& name) {
  IspLibraryState& state = IspState();
  const std::uint32_t index = state.device_count;
  IspDeviceSlot& slot = state.slots[index];
  CloseDeviceSlot(slot);
  const SlotCloser closer(slot);
  std::uint8_t type = 0;
  SeriesCode code{};
  if (ProbeUsbBootloader(slot, name, type, code) != UsbProbe::kIdentified) return false;
  SetSlotPath(slot, name);
  slot.DeviceIndex = index;
  slot.ChipType = type;
  slot.SeriesCode = code;
  const bool read = CmdReadConfigIntoSlot(slot);
  slot.HasUid = SlotHasUid(slot) ? 1 : 0;
  return read;
}

// Adds a bit to `changed` for every slot taken.
void TakeArrivals(std::uint32_t& changed) {
  IspLibraryState& state = IspState();
  for (const std::string& name : ListedNames()) {
    if (state.device_count >= kDeviceSlotCount) break;
    if (IsSlotPath(name) || !TakeArrival(name)) continue;
    changed |= 1u << state.device_count;
    ++state.device_count;
  }
}

// Drops the slots whose device is no longer listed; the slots after a
// dropped one move down, so indices 0..count-1 stay the live devices. The
// bits added to `changed` name the dropped slots by their positions before
// the event.
void DropRemovals(std::uint32_t& changed) {
  IspLibraryState& state = IspState();
  const std::vector<std::string> names = ListedNames();
  std::uint32_t removed = 0;
  std::uint32_t i = 0;
  while (i < state.device_count && i < kDeviceSlotCount) {
    const std::string_view path = SlotPath(state.slots[i]);
    if (std::find(names.begin(), names.end(), path) != names.end()) {
      ++i;
      continue;
    }
    CloseDeviceSlot(state.slots[i]);
    changed |= 1u << (i + removed);  // the position the host knew it by
    ++removed;
    for (std::uint32_t j = i; j + 1 < state.device_count; ++j) {
      state.slots[j] = state.slots[j + 1];
      state.slots[j].DeviceIndex = j;
    }
    --state.device_count;
    state.slots[state.device_count] = IspDeviceSlot{};
  }
}

}  // namespace

void HandleUsbDeviceEvent(std::uint32_t event, void* /*context*/) {
  IspLibraryState& state = IspState();
  std::uint32_t changed = 0;
  std::uint32_t count = 0;
  TrelviDeviceChangeCallback callback = nullptr;
  // The host hears of the pass (its messages, then the change) once it has
  // ended: a callback that waits on a host thread then never keeps an
  // operation there from starting.
  HeldMessages messages;
  {
    // While an operation runs the event is kept for its end.
    const HandlerPass pass(event);
    if (!pass.Started() || !CurrentTransport().watches_arrival || state.options.DeviceNotify == 0) {
      return;
    }
    try {
      if (event == os::kUsbEventArrival) {
        TakeArrivals(changed);
      } else {
        DropRemovals(changed);
      }
    } catch (...) {
      // A failed allocation ends the pass on this thread, where nothing could
      // catch it; the slots changed so far are reported.
    }
    callback = state.options.DeviceChangeCallback;
    count = state.device_count;
  }
  messages.Deliver();
  if (callback != nullptr) callback(static_cast<std::int32_t>(event), changed, count);
}

void UpdateDeviceNotification(bool enable) {
  IspLibraryState& state = IspState();
  try {
    if (enable) {
      state.device_notify_registered = os::UsbSetDeviceNotify(HandleUsbDeviceEvent, nullptr);
    } else if (state.device_notify_registered) {
      os::UsbSetDeviceNotify(nullptr, nullptr);
      state.device_notify_registered = false;
    }
  } catch (...) {
    // The options take effect without notification, as with a USB layer that
    // cannot watch for arrival and removal.
  }
}

}  // namespace trelvi
