// The USB branch of Trelvi_EnumDevices: the bootloaders of the selected chip,
// in the order the USB layer numbers them, into the device table and the
// caller's records.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/usb_probe.h"
#include "isp/core/usb_transport.h"
#include "isp/os/usb_layer.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kKilobyte = 1024;

// Decides whether a reported chip (type, code) is the selected one; on a
// match the stored options follow the report where the family allows it.
bool MatchAndAdopt(std::uint8_t reported_type, SeriesCode reported_code) {
  IspOptions& options = IspState().options;
  const SeriesCode code = StoredSeriesCode(options);
  const std::uint8_t type = options.ChipType;
  bool match = quirks::ReportMatches(reported_code, reported_type, code, type);
  if (!match && quirks::Series18FindsSeries20(reported_code, reported_type, code, type)) {
    SetStoredSeriesCode(options, quirks::kSeriesCode20);
    match = true;
  }
  if (!match) return false;
  if (quirks::IsVariantOfSelection(code, reported_type, type)) {
    SendMessage(MessageKind::Info, MessageId::ChipVariant, unsigned{Raw(reported_code)}, unsigned{reported_type});
  }
  if (quirks::MatchRuleOf(code) == quirks::MatchRule::kHighNibble) {
    options.ChipType = reported_type;
    if (quirks::FlashSizeFollowsType(reported_code)) {
      const ChipDescriptor* chip = IspState().current_chip;
      const std::uint32_t size =
          quirks::CodeFlashSizeOf(reported_code, reported_type, chip != nullptr ? chip->CodeFlashSize : 0);
      SendMessage(MessageKind::Info, MessageId::DeviceModel, unsigned{Raw(reported_code)}, unsigned{reported_type});
      SendMessage(MessageKind::Info, MessageId::DeviceFlashSize, unsigned{size / kKilobyte});
    }
  }
  return true;
}

void FillRecord(IspDeviceEntry& record, const IspDeviceSlot& slot, std::uint32_t index) {
  record.DeviceIndex = index;
  record.HasUid = SlotHasUid(slot) ? 1 : 0;
  std::memcpy(record.BootVersion, slot.BootVersion.data(), sizeof record.BootVersion);
  std::memcpy(record.ChipUid, slot.ChipUid.data(), sizeof record.ChipUid);
  // Set when the bootloader was started by its pins, not by a jump from the
  // user program: only then can series 0x11/0x12 change their configuration.
  record.CfgWritable = (slot.CfgItem02[0] & quirks::kBootByPinsBit) != 0 ? 1 : 0;
  record.Reserved67 = 0;
}

}  // namespace

std::int32_t ListUsbBootloaders(const DeviceListing& listing) {
  IspLibraryState& state = IspState();
  state.device_count = 0;
  const std::uint32_t limit = listing.TableMaximum();
  for (std::uint32_t number = 0; number < limit; ++number) {
    const std::optional<std::string> name = os::UsbDeviceName(number);
    if (!name) break;
    // The device is opened into the slot at the count, so that it is closed
    // on every way out of this pass, an exception's included.
    const std::uint32_t index = state.device_count;
    IspDeviceSlot& slot = state.slots[index];
    CloseDeviceSlot(slot);  // never lose a handle left open in the slot
    const SlotCloser closer(slot);
    std::uint8_t type = 0;
    SeriesCode code{};
    const UsbProbe probe = ProbeUsbBootloader(slot, *name, type, code);
    if (probe >= UsbProbe::kNotIdentified && listing.zero_out != nullptr) *listing.zero_out = 0;
    if (probe != UsbProbe::kIdentified) continue;
    if (listing.last_series != nullptr) *listing.last_series = Raw(code);
    if (listing.last_type != nullptr) *listing.last_type = type;
    if (!MatchAndAdopt(type, code)) continue;

    SetSlotPath(slot, *name);
    slot.ChipType = type;
    slot.SeriesCode = code;
    slot.DeviceIndex = index;
    if (!CmdReadConfigIntoSlot(slot)) continue;
    FillRecord(listing.records[index], slot, index);
    ++state.device_count;
  }
  return static_cast<std::int32_t>(state.device_count);
}

}  // namespace trelvi
