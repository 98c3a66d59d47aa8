// Trelvi_EnumDevices: USB bootloaders of the selected chip, or the serial
// ports of the machine, into the device table and the caller's records.
#include "isp/core/enumeration.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "isp/core/busy_state.h"
#include "isp/core/chip_quirks.h"
#include "isp/core/isp_api.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/network_hooks.h"
#include "platform/byte_order.h"
#include "platform/serial_discovery.h"
#include "platform/usb_layer.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kMaximumMask = 0xFF;  // only the low byte of the maximum counts
constexpr std::uint32_t kUsbTimeoutMs = 1000;
constexpr std::array<std::uint16_t, 4> kBootloaderProducts = {0x55E0, 0x55E1, 0xE035, 0xE036};
constexpr std::uint32_t kKilobyte = 1024;
constexpr std::size_t kUidPresenceBytes = 4;

// The maximum count as the table can hold it.
std::uint32_t MaximumOf(std::uint32_t maximum) {
  return std::min<std::uint32_t>(maximum & kMaximumMask, kDeviceSlotCount);
}

// Decides whether a reported chip (type, code) is the selected one; on a
// match the stored options follow the report where the family allows it.
bool MatchAndAdopt(std::uint8_t reported_type, std::uint8_t reported_code) {
  IspOptions& options = IspState().options;
  const std::uint8_t code = options.ChipSeries;
  const std::uint8_t type = options.ChipType;
  bool match = quirks::ReportMatches(reported_code, reported_type, code, type);
  if (!match && quirks::Series18FindsSeries20(reported_code, reported_type, code, type)) {
    options.ChipSeries = quirks::kSeriesCode20;
    match = true;
  }
  if (!match) return false;
  if (quirks::IsVariantOfSelection(code, reported_type, type)) {
    SendMessage(MessageKind::Info, MessageId::ChipVariant, unsigned{reported_code}, unsigned{reported_type});
  }
  if (quirks::MatchRuleOf(code) == quirks::MatchRule::kHighNibble) {
    options.ChipType = reported_type;
    if (quirks::FlashSizeFollowsType(reported_code)) {
      const ChipDescriptor* chip = IspState().current_chip;
      const std::uint32_t size =
          quirks::CodeFlashSizeOf(reported_code, reported_type, chip != nullptr ? chip->CodeFlashSize : 0);
      SendMessage(MessageKind::Info, MessageId::DeviceModel, unsigned{reported_code}, unsigned{reported_type});
      SendMessage(MessageKind::Info, MessageId::DeviceFlashSize, unsigned{size / kKilobyte});
    }
  }
  return true;
}

void FillUsbRecord(IspDeviceEntry& record, const IspDeviceSlot& slot, std::uint32_t index) {
  record.DeviceIndex = index;
  record.HasUid = SlotHasUid(slot) ? 1 : 0;
  std::memcpy(record.BootVersion, slot.BootVersion.data(), sizeof record.BootVersion);
  std::memcpy(record.ChipUid, slot.ChipUid.data(), sizeof record.ChipUid);
  // Set when the bootloader was started by its pins, not by a jump from the
  // user program: only then can series 0x11/0x12 change their configuration.
  record.CfgWritable = (slot.CfgItem02[0] & quirks::kBootByPinsBit) != 0 ? 1 : 0;
  record.Reserved67 = 0;
}

std::int32_t EnumerateUsb(IspDeviceEntry* records, std::uint32_t maximum, std::uint8_t* last_series,
                          std::uint8_t* last_type, std::uint32_t* zero_out) {
  IspLibraryState& state = IspState();
  state.device_count = 0;
  const std::uint32_t limit = MaximumOf(maximum);
  for (std::uint32_t number = 0; number < limit; ++number) {
    const std::optional<std::string> name = pelmar::UsbDeviceName(number);
    if (!name) break;
    // The device is opened into the slot at the count, so that it is closed
    // on every way out of this pass, an exception's included.
    const std::uint32_t index = state.device_count;
    CloseDeviceSlot(index);  // never lose a handle left open in the slot
    const std::int32_t handle = pelmar::UsbOpen(*name);
    if (handle == pelmar::kNoUsbHandle) continue;
    IspDeviceSlot& slot = state.slots[index];
    HoldHandle(slot, handle, TRELVI_INTERFACE_USB);
    const SlotCloser closer(index);
    pelmar::UsbSetTimeout(handle, kUsbTimeoutMs, kUsbTimeoutMs);
    if (!IsBootloaderDevice(handle)) continue;
    if (zero_out != nullptr) *zero_out = 0;
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    if (!CmdIdentify(handle, type, code, IdentifyUse::Enumeration)) continue;
    if (last_series != nullptr) *last_series = code;
    if (last_type != nullptr) *last_type = type;
    if (!MatchAndAdopt(type, code)) continue;

    SetSlotPath(slot, *name);
    slot.ChipType = type;
    slot.SeriesCode = code;
    slot.DeviceIndex = index;
    if (!ReadConfigIntoSlot(slot)) continue;
    FillUsbRecord(records[index], slot, index);
    ++state.device_count;
  }
  return static_cast<std::int32_t>(state.device_count);
}

// Lists the ports; none is opened (whether a bootloader answers is found
// out by the operations). A maximum of 0 still lists one port.
std::int32_t EnumerateSerial(IspDeviceEntry* records, std::uint32_t maximum) {
  IspLibraryState& state = IspState();
  for (std::uint32_t i = 0; i < kDeviceSlotCount; ++i) CloseDeviceSlot(i);
  state.slots.fill(IspDeviceSlot{});
  state.device_count = 0;
  const std::uint32_t limit = std::max<std::uint32_t>(MaximumOf(maximum), 1);
  for (const std::string& path : pelmar::ListSerialPorts()) {
    if (state.device_count >= limit) break;
    const std::uint32_t index = state.device_count;
    IspDeviceSlot& slot = state.slots[index];
    SetSlotPath(slot, path);
    slot.DeviceIndex = index;
    IspDeviceEntry& record = records[index];
    record.DeviceIndex = index;
    std::memset(record.PortPath, 0, sizeof record.PortPath);
    std::memcpy(record.PortPath, path.data(), std::min(path.size(), sizeof record.PortPath - 1));
    ++state.device_count;
  }
  return static_cast<std::int32_t>(state.device_count);
}

}  // namespace

bool IsBootloaderDevice(std::int32_t usb_handle) {
  std::array<std::uint8_t, pelmar::kUsbDescriptorSize> descriptor{};
  if (!pelmar::UsbGetDeviceDescriptor(usb_handle, descriptor)) return false;
  const std::uint16_t product = pelmar::get_u16le(descriptor, pelmar::kUsbDescriptorProductAt);
  return std::find(kBootloaderProducts.begin(), kBootloaderProducts.end(), product) !=
         kBootloaderProducts.end();
}

void SetSlotPath(IspDeviceSlot& slot, std::string_view path) {
  slot.DevicePath.fill('\0');
  std::copy_n(path.begin(), std::min(path.size(), slot.DevicePath.size() - 1), slot.DevicePath.begin());
}

std::string_view SlotPath(const IspDeviceSlot& slot) {
  return {slot.DevicePath.data(), strnlen(slot.DevicePath.data(), slot.DevicePath.size())};
}

bool SlotHasUid(const IspDeviceSlot& slot) {
  return std::any_of(slot.ChipUid.begin(), slot.ChipUid.begin() + kUidPresenceBytes,
                     [](std::uint8_t b) { return b != 0; });
}

}  // namespace trelvi

extern "C" TRELVI_ISP_API int32_t Trelvi_EnumDevices(IspDeviceEntry* records, uint32_t maximum,
                                                     uint8_t* lastSeries, uint8_t* lastType,
                                                     uint32_t* zeroOut) {
  using namespace trelvi;
  IspLibraryState& state = IspState();
  try {
    // Arrival and removal handling waits until the table is filled.
    const BusyScope busy;
    state.adapter_gpio_low_ready = false;
    state.adapter_gpio_high_ready = false;
    state.port_primed = false;
    if (state.current_chip == nullptr || records == nullptr) return 0;
    switch (state.options.InterfaceType) {
      case TRELVI_INTERFACE_USB: return EnumerateUsb(records, maximum, lastSeries, lastType, zeroOut);
      case TRELVI_INTERFACE_SERIAL: return EnumerateSerial(records, maximum);
      case TRELVI_INTERFACE_NETWORK: return NetEnumerateDevices(records, maximum);
      default: return 0;
    }
  } catch (...) {
    // No exception crosses the interface; the devices taken so far stand,
    // with their records.
    return static_cast<int32_t>(state.device_count);
  }
}
