// The data-flash operations over the network, handed over from
// Trelvi_WriteDataFlash and Trelvi_ReadDataFlash before their own checks.
// Each runs in a connection of its own: connect, identify, configuration,
// the data-flash commands, end frame (from the first data-flash step on),
// disconnect. A write always erases before it writes (the erase-only switch
// is not looked at) and sends no closing write.
#include <optional>

#include "isp/core/data_flash.h"
#include "isp/core/flash_program.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/net_link.h"
#include "isp/core/network_transport.h"

namespace trelvi {

namespace {

// The checks before anything goes out: the chip, the index, the pointers
// (a read then reports a length of 0), the start address and the length
// against the data flash and the longest network transfer (both calls then
// report a length of 0). The slot and the clipped length, or nothing.
struct Checked {
  IspDeviceSlot* slot;
  std::uint32_t length;
};

std::optional<Checked> Check(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                             const void* data, const char* operation, bool reading) {
  if (IspState().current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidConfig);
    return std::nullopt;
  }
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr) SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndexNet);
  if (length == nullptr) return std::nullopt;
  if (slot == nullptr || data == nullptr) {
    if (reading) *length = 0;
    return std::nullopt;
  }
  const std::optional<std::uint32_t> clipped = ClipToDataFlash(address, *length, operation);
  // The device counts a network transfer's offsets and erase blocks in 16
  // bits: a longer one would wrap on it.
  if (clipped && *clipped > kNetDataFlashLimit) {
    SendMessage(MessageKind::Error, MessageId::InvalidDataFlashLength, *clipped, operation);
  }
  if (!clipped || *clipped > kNetDataFlashLimit) {
    *length = 0;
    return std::nullopt;
  }
  return Checked{slot, *clipped};
}

// Connects and identifies; no end frame follows a failure here.
bool Connect(IspDeviceSlot& slot) {
  if (!NetConnect(slot) || !IdentifyAndReadConfig(slot, MessageId::NetNotIdentified)) return false;
  SendBootVersion(slot);
  return true;
}

}  // namespace

std::int32_t NetWriteDataFlash(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                               const std::uint8_t* data) {
  const std::optional<Checked> checked = Check(index, address, length, data, kWriteDataFlashName, false);
  if (!checked) return 0;
  IspDeviceSlot& slot = *checked->slot;
  const NetSession session(slot);
  if (!Connect(slot)) return 0;
  *length = checked->length;
  const bool written = CmdExchangeKey(slot) && EraseAndWriteDataFlash(slot, address, checked->length, data, false, false);
  NetSendEnd(slot, IspState().options.RunAfterEnd);
  return written ? 1 : 0;
}

std::int32_t NetReadDataFlash(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                              std::uint8_t* buffer) {
  const std::optional<Checked> checked = Check(index, address, length, buffer, kReadDataFlashName, true);
  if (!checked) return 0;
  IspDeviceSlot& slot = *checked->slot;
  const NetSession session(slot);
  if (!Connect(slot)) return 0;
  *length = checked->length;
  const bool read = ReadDataFlashChunks(slot, address, checked->length, buffer, MessageId::ReadDataFlashFailedNet);
  NetSendEnd(slot, IspState().options.RunAfterEnd);
  return read ? 1 : 0;
}

}  // namespace trelvi
