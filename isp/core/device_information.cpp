// Trelvi_GetIspDeviceInfor (the caller's entry brought up to date; a poll
// for the bootloader where the transport has one) and Trelvi_IspSumilat (the
// configuration part of a programming run on its own: identify, read,
// compute, write and check the configuration, erase the first 8 KB, end).
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "isp/core/busy_state.h"
#include "isp/core/chip_quirks.h"
#include "isp/core/config_bits.h"
#include "isp/core/guarded.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/transport.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

constexpr auto kAfterConfigWrite = std::chrono::milliseconds(20);
constexpr std::uint32_t kSimulatedEraseKilobytes = 8;
// The end value of a simulated run: the chip goes back to its program.
constexpr std::uint8_t kSimulatedRunEnd = 1;
// How much of item 0x04 the simulated run checks after writing it.
constexpr std::size_t kCheckedItem04Bytes = 2;

// What the slot knows of the device, into the caller's entry.
void RefreshEntry(IspDeviceEntry& entry, const IspDeviceSlot& slot) {
  entry.Reserved4 = slot.InfoReservedByte;
  entry.HasUid = SlotHasUid(slot) ? 1 : 0;  // as the enumeration computes it
  std::memcpy(entry.BootVersion, slot.BootVersion.data(), sizeof entry.BootVersion);
  std::memcpy(entry.ChipUid, slot.ChipUid.data(), sizeof entry.ChipUid);
  entry.CfgWritable = (slot.CfgItem02[0] & quirks::kBootByPinsBit) != 0 ? 1 : 0;
}

std::int32_t DeviceInformation(std::uint32_t index, IspDeviceEntry* entry) {
  const IspLibraryState& state = IspState();
  if (state.current_chip == nullptr) return 0;
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndexInfo);
    return 0;
  }
  if (entry == nullptr) return 0;
  const Transport& transport = CurrentTransport();
  if (transport.poll_device != nullptr) {
    const PollOutcome outcome = transport.poll_device(*slot);
    if (outcome != PollOutcome::kNoAnswer) entry->PortReady = outcome == PollOutcome::kReady ? 1 : 0;
    if (outcome != PollOutcome::kReady) return 0;
  }
  RefreshEntry(*entry, *slot);
  return 1;
}

// The steps after the open; the caller ends and closes the device.
bool SimulateOnOpenDevice(IspDeviceSlot& slot) {
  if (!CmdIdentify(slot, slot.ChipType, slot.SeriesCode)) {
    SendMessage(MessageKind::Error, MessageId::DeviceNotRecognized6, std::string(SlotPath(slot)).c_str());
    return false;
  }
  if (!CmdReadConfigIntoSlot(slot)) {
    SendMessage(MessageKind::Error, MessageId::ReadConfigFailed);
    return false;
  }
  // A failed computation has said why.
  if (!ComputeConfig(slot).ok) return false;
  const ConfigItems written = ItemsOf(slot);
  if (!WriteItems(slot, written)) {
    SendMessage(MessageKind::Error, MessageId::SetConfigFailed);
    return false;
  }
  std::this_thread::sleep_for(kAfterConfigWrite);
  ConfigItems read;
  if (!CmdReadConfig(slot, read.item01.data(), read.item02.data(), read.item04.data(), slot.BootVersion.data(),
                     slot.ChipUid.data())) {
    SendMessage(MessageKind::Error, MessageId::ReadConfigFailedAgain);
    return false;
  }
  if (std::memcmp(read.item04.data(), written.item04.data(), kCheckedItem04Bytes) != 0) {
    SendMessage(MessageKind::Error, MessageId::VerifyCfgBitVal);
    return false;
  }
  if (!CmdEraseCode(slot, kSimulatedEraseKilobytes)) {
    SendMessage(MessageKind::Error, MessageId::EraseFailed);
    return false;
  }
  return true;
}

std::int32_t SimulatedRun(std::uint32_t index) {
  IspLibraryState& state = IspState();
  state.port_primed = false;
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::LoadChipConfigFailed);
    return 0;
  }
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex3);
    return 0;
  }
  // Opened afresh, even when a poll left the port open.
  if (!OpenDevice(*slot)) {
    SendMessage(MessageKind::Error, MessageId::OpenDeviceFailed);
    return 0;
  }
  const SlotCloser closer(*slot);
  const bool ok = SimulateOnOpenDevice(*slot);
  CmdEnd(*slot, kSimulatedRunEnd);
  return ok ? 1 : 0;
}

}  // namespace

}  // namespace trelvi

// Both hold the busy state for their whole length, the poll included: USB
// arrival and removal handling waits for their end.
extern "C" TRELVI_ISP_API int32_t Trelvi_GetIspDeviceInfor(uint32_t index, IspDeviceEntry* entry) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::DeviceInformation(index, entry);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_IspSumilat(uint32_t index) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::SimulatedRun(index);
  });
}
