/*
 * Opens a device by index, identifies its chip and reads or rewrites its configuration items to
 * report or clear code protection, behind three exports that each hold the busy state inside
 * Guarded. After a successful open, each path keeps a SlotCloser in scope until it returns and
 * identifies the chip before any configuration command. Removal writes item 0x01 and item 0x04 as
 * unprotected, waits 20 ms, reads them back and compares chosen bytes; the series quirks decide
 * which bytes are written and compared and which value the end command carries. CodeIsFree and
 * ReadProtectionOn only look at items already in the slot, so a configuration read must fill them
 * first.
 */
#include "isp/core/protection.h"

#include <algorithm>
#include <chrono>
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

// 0xA5 in the first byte of item 0x01 is what ReadProtectionOn counts as no read protection; 0x5A
// goes into the second byte only for series that keep more than one read-protection byte.
constexpr std::uint8_t kUnprotectedByte = 0xA5;   // item 0x01, byte 0
constexpr std::uint8_t kUnprotectedPair = 0x5A;   // item 0x01, byte 1
constexpr std::uint8_t kNoWriteProtection = 0xFF;  // every byte of item 0x04
constexpr auto kSettlePause = std::chrono::milliseconds(20);
// Results of Trelvi_GetIspCodeProtect; 2 covers every path where the items could not be read, so a
// caller can tell it from a real answer.
constexpr std::int32_t kProtectionUnknown = 2;
constexpr std::int32_t kProtected = 1;
constexpr std::int32_t kNotProtected = 0;

std::string PathOf(const IspDeviceSlot& slot) { return std::string(SlotPath(slot)); }

// The refusals Trelvi_IspRemoveProtect and Trelvi_GetIspCodeProtect share,
// then the open: the slot of the open device, or nothing.
IspDeviceSlot* OpenForProtection(std::uint32_t index) {
  IspLibraryState& state = IspState();
  // Clearing the flag means the next serial poll neither keeps a primed port open nor skips the
  // priming lines.
  state.port_primed = false;
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::LoadChipConfigFailed);
    return nullptr;
  }
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex3);
    return nullptr;
  }
  // Checked against the stored series before the open, so a chip that cannot have its protection
  // removed never has its port opened.
  if (!quirks::CanRemoveProtection(StoredSeriesCode(state.options))) {
    SendMessage(MessageKind::Error, MessageId::FunctionInvalidForChip);
    return nullptr;
  }
  if (!OpenDevice(*slot)) {
    SendMessage(MessageKind::Error, MessageId::OpenDeviceFailed);
    return nullptr;
  }
  return slot;
}

// Identify, storing what the chip reports in its slot.
bool IdentifyIntoSlot(IspDeviceSlot& slot) { return CmdIdentify(slot, slot.ChipType, slot.SeriesCode); }

// Compares only the listed positions: with {0, 2}, bytes 1 and 3 may differ and the items still
// count as equal.
bool BytesEqual(const std::array<std::uint8_t, 4>& a, const std::array<std::uint8_t, 4>& b,
                std::initializer_list<std::size_t> positions) {
  return std::all_of(positions.begin(), positions.end(), [&](std::size_t i) { return a[i] == b[i]; });
}

// Writes the unprotected items and reads them back: steps that follow the open.
bool RemoveProtection(IspDeviceSlot& slot) {
  const IspLibraryState& state = IspState();
  if (!IdentifyIntoSlot(slot)) {
    SendMessage(MessageKind::Error, MessageId::FailToDistinguishChip);
    return false;
  }
  if (!CmdReadConfigIntoSlot(slot)) {
    SendMessage(MessageKind::Error, MessageId::RemoveProtectReadFailed1);
    return false;
  }
  const SeriesCode stored_series = StoredSeriesCode(state.options);
  // The unprotected values are put into the slot's own items, and ItemsOf takes them afterwards,
  // so what is written and later compared includes these edits along with the bytes just read.
  slot.CfgItem01[0] = kUnprotectedByte;
  if (!quirks::HasSingleReadProtectionByte(stored_series)) slot.CfgItem01[1] = kUnprotectedPair;
  slot.CfgItem04.fill(kNoWriteProtection);
  const ConfigItems written = ItemsOf(slot);
  if (!WriteItems(slot, written)) {
    SendMessage(MessageKind::Error, MessageId::RemoveProtectWriteFailed);
    return false;
  }
  // Gives the chip time to store the items before they are read back.
  std::this_thread::sleep_for(kSettlePause);
  ConfigItems read;
  if (!ReadItems(slot, read)) {
    SendMessage(MessageKind::Error, MessageId::RemoveProtectReadFailed2);
    return false;
  }
  // The series and type choose the bytes checked: bytes 0 and 1 of item 0x01 only, or bytes 0 and
  // 2 of both items 0x01 and 0x02.
  if (quirks::ChecksProtectionPairAfterRemoval(stored_series, state.options.ChipType)) {
    if (!BytesEqual(written.item01, read.item01, {0, 1})) {
      SendMessage(MessageKind::Error, MessageId::VerifyCfgBitVal1);
      return false;
    }
  } else {
    if (!BytesEqual(written.item01, read.item01, {0, 2})) {
      SendMessage(MessageKind::Error, MessageId::VerifyCfgBitVal1);
      return false;
    }
    if (!BytesEqual(written.item02, read.item02, {0, 2})) {
      SendMessage(MessageKind::Error, MessageId::VerifyCfgBitVal2);
      return false;
    }
  }
  // All four bytes of item 0x04 must come back as FF for the removal to count.
  if (written.item04 != read.item04) {
    SendMessage(MessageKind::Error, MessageId::VerifyCfgBitVal3);
    return false;
  }
  return true;
}

}  // namespace

// Example: item 0x01 starting with A5 and item 0x04 FF FF FF FF is free; item 0x04 FF FF FE FF, or
// item 0x01 starting with 5A, is protected.
bool CodeIsFree(const IspDeviceSlot& slot) {
  return !ReadProtectionOn(slot) && std::all_of(slot.CfgItem04.begin(), slot.CfgItem04.end(),
                                                [](std::uint8_t b) { return b == kNoWriteProtection; });
}

bool ReadProtectionOn(const IspDeviceSlot& slot) { return slot.CfgItem01[0] != kUnprotectedByte; }

}  // namespace trelvi

namespace trelvi {
namespace {

std::int32_t ReadConfigOf(std::uint32_t index, std::uint8_t* item01, std::uint8_t* item02, std::uint8_t* item04,
                          std::uint8_t* item08, std::uint8_t* item10) {
  IspLibraryState& state = IspState();
  state.port_primed = false;
  IspDeviceSlot* slot = SlotAt(index);
  // The slot is closed before any check, so even a call refused for a missing chip configuration
  // leaves a valid slot closed.
  if (slot != nullptr) CloseDeviceSlot(*slot);  // a slot left open is closed first
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::LoadChipConfigFailed);
    return 0;
  }
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex3);
    return 0;
  }
  if (!OpenDevice(*slot)) {
    SendMessage(MessageKind::Error, MessageId::OpenDeviceFailed);
    return 0;
  }
  const SlotCloser closer(*slot);
  // The path is copied once so both failure messages can name the device.
  const std::string path = PathOf(*slot);
  bool ok = IdentifyIntoSlot(*slot);
  if (!ok) {
    SendMessage(MessageKind::Error, MessageId::FailToIdentify, path.c_str());
  } else {
    ok = CmdReadConfig(*slot, item01, item02, item04, item08, item10);
    if (!ok) SendMessage(MessageKind::Error, MessageId::ReadConfigFailed, path.c_str());
  }
  // The end command with 0 is sent whether the identify or the read failed or not.
  CmdEnd(*slot, 0);
  return ok ? 1 : 0;
}

std::int32_t RemoveProtectOf(std::uint32_t index) {
  IspDeviceSlot* slot = OpenForProtection(index);
  if (slot == nullptr) return 0;
  const SlotCloser closer(*slot);
  const bool removed = RemoveProtection(*slot);
  // The pause and the end command follow even a failed removal; the end value comes from the
  // stored series.
  std::this_thread::sleep_for(kSettlePause);
  CmdEnd(*slot, quirks::EndValueAfterProtectionRemoval(StoredSeriesCode(IspState().options)));
  return removed ? 1 : 0;
}

std::int32_t CodeProtectOf(std::uint32_t index) {
  IspDeviceSlot* slot = OpenForProtection(index);
  if (slot == nullptr) return kProtectionUnknown;
  const SlotCloser closer(*slot);
  if (!IdentifyIntoSlot(*slot)) {
    SendMessage(MessageKind::Error, MessageId::FailToDistinguishChip);
    return kProtectionUnknown;
  }
  if (!CmdReadConfigIntoSlot(*slot)) {
    SendMessage(MessageKind::Error, MessageId::RemoveProtectReadFailed1, PathOf(*slot).c_str());
    return kProtectionUnknown;
  }
  // The chip stays in its bootloader: no end command.
  return CodeIsFree(*slot) ? kNotProtected : kProtected;
}

}  // namespace
}  // namespace trelvi

// Each export holds the busy state for its whole length.
extern "C" TRELVI_ISP_API int32_t TrelviIsp_ReadConfig(uint32_t index, uint8_t* item01, uint8_t* item02,
                                                       uint8_t* item04, uint8_t* item08, uint8_t* item10) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::ReadConfigOf(index, item01, item02, item04, item08, item10);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_IspRemoveProtect(uint32_t index) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::RemoveProtectOf(index);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_GetIspCodeProtect(uint32_t index) {
  // Guarded is given 2, the value the call also returns when protection could not be read.
  return trelvi::Guarded(trelvi::kProtectionUnknown, [&] {
    const trelvi::BusyScope busy;
    return trelvi::CodeProtectOf(index);
  });
}
