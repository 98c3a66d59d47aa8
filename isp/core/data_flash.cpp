/*
 * Carries out the data-flash and OTP exports. Each export holds the busy state and runs its work
 * through Guarded with 0 as the fallback. A transport with its own data-flash functions is handed
 * the call unchanged. Otherwise the local path opens the slot's device, prepares it, and clips the
 * request to the current chip's data flash. It then erases and writes, or reads, in chunks sized
 * from the transfer block size. ClipToDataFlash, EraseAndWriteDataFlash and ReadDataFlashChunks
 * lie outside the anonymous namespace, so other transports can reuse them.
 */
#include "isp/core/data_flash.h"

#include <algorithm>
#include <cstring>

#include "isp/core/busy_state.h"
#include "isp/core/chip_quirks.h"
#include "isp/core/flash_program.h"
#include "isp/core/guarded.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/transport.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kWriteReserve = 8;  // a write chunk is TransferBlockSize - 8 bytes
constexpr std::uint32_t kReadReserve = 6;   // a read chunk is TransferBlockSize - 6 bytes
constexpr std::uint32_t kLargestReadChunk = 0xFFFF;  // the read request's count is 16 bits
constexpr std::uint32_t kLowByte = 0xFF;

// Chunk size is the transfer block size minus `reserve`, capped at `largest`: a 64-byte block
// gives 56-byte write chunks and 58-byte read chunks. A block no larger than the reserve gives
// 1-byte chunks, so the loops still advance.
std::uint32_t ChunkOf(std::uint32_t reserve, std::uint32_t largest) {
  const std::uint32_t block = IspState().transfer_block_size;
  return block > reserve ? std::min(block - reserve, largest) : 1;
}

// What the local variants do once the device is open: what the transport
// asks before data-flash work, then the adjustment of the chip row to the
// chip the slot holds.
bool PrepareLocal(IspDeviceSlot& slot, const Transport& transport, MessageId not_identified) {
  IspLibraryState& state = IspState();
  // A zero data block size keeps the current transfer block size; any other value replaces it
  // before ChunkOf reads it.
  if (transport.data_block_size != 0) state.transfer_block_size = transport.data_block_size;
  if (transport.identifies_before_data) {
    if (!IdentifyAndReadConfig(slot, not_identified)) return false;
    SendBootVersion(slot);
  }
  // The shared chip descriptor is rewritten in place. This must happen before ClipToDataFlash,
  // which bounds requests by the adjusted DataFlashSize.
  if (quirks::HasLargeDataFlash(slot.SeriesCode, slot.ChipType)) {
    ChipDescriptor& chip = *state.current_chip;
    chip.CodeFlashSize = quirks::CodeFlashSizeOf(slot.SeriesCode, slot.ChipType, chip.CodeFlashSize);
    chip.DataFlashSize = quirks::DataFlashSizeOf(slot.SeriesCode, slot.ChipType, chip.DataFlashSize);
  }
  return true;
}

std::int32_t WriteDataFlash(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                            const std::uint8_t* data, std::uint32_t erase_only) {
  const Transport& transport = CurrentTransport();
  // The transport's handler gets no erase_only argument; the flag only shapes the local path.
  if (transport.write_data_flash != nullptr) return transport.write_data_flash(index, address, length, data);
  IspLibraryState& state = IspState();
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidConfigLocal);
    return 0;
  }
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex6);
    return 0;
  }
  // These refusals return 0 without a message. Data may be null only for an erase-only call.
  if (length == nullptr || (data == nullptr && erase_only == 0)) return 0;
  DeviceForCall device(*slot);
  if (!device.Open() || !PrepareLocal(*slot, transport, MessageId::DeviceNotRecognized2)) return 0;
  const std::optional<std::uint32_t> clipped = ClipToDataFlash(address, *length, kWriteDataFlashName);
  *length = clipped.value_or(0);
  // The key exchange must come before the erase and the writes.
  if (!clipped || !CmdExchangeKey(*slot)) return 0;
  const IspOptions& options = state.options;
  // Whether a closing empty write follows is judged from the stored options' series code and chip
  // type, not from the slot's.
  const bool closing = quirks::ClosesDataFlashWrite(StoredSeriesCode(options), options.ChipType);
  return EraseAndWriteDataFlash(*slot, address, *clipped, data, erase_only != 0, closing) ? 1 : 0;
}

std::int32_t ReadDataFlash(std::uint32_t index, std::uint32_t address, std::uint32_t* length, std::uint8_t* buffer) {
  const Transport& transport = CurrentTransport();
  if (transport.read_data_flash != nullptr) return transport.read_data_flash(index, address, length, buffer);
  if (length == nullptr) return 0;
  if (IspState().current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidConfigLocal);
    return 0;
  }
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr || buffer == nullptr) {
    if (slot == nullptr) SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex7);
    *length = 0;
    return 0;
  }
  DeviceForCall device(*slot);
  if (!device.Open()) {
    *length = 0;
    return 0;
  }
  if (!PrepareLocal(*slot, transport, MessageId::DeviceNotRecognized3)) return 0;
  const std::optional<std::uint32_t> clipped = ClipToDataFlash(address, *length, kReadDataFlashName);
  *length = clipped.value_or(0);
  if (!clipped) return 0;
  return ReadDataFlashChunks(*slot, address, *clipped, buffer, MessageId::ReadDataFlashFailed) ? 1 : 0;
}

// The OTP calls send no message either way.
std::int32_t ReadOtp(std::uint32_t index, std::uint32_t selector, std::uint8_t* buffer) {
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr || buffer == nullptr) return 0;
  DeviceForCall device(*slot);
  OtpBlock block{};
  // Only the selector's low byte picks the OTP block. The caller's buffer receives block.size()
  // bytes and must hold that many.
  if (!device.Open() || !CmdReadOtp(*slot, static_cast<std::uint8_t>(selector & kLowByte), block)) return 0;
  std::memcpy(buffer, block.data(), block.size());
  return 1;
}

std::int32_t WriteOtp(std::uint32_t index, std::uint32_t selector, const std::uint8_t* data) {
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr || data == nullptr) return 0;
  OtpBlock block{};
  // The caller's data is copied before the open, so it must point at block.size() bytes.
  std::memcpy(block.data(), data, block.size());
  DeviceForCall device(*slot);
  if (!device.Open()) return 0;
  return CmdWriteOtp(*slot, static_cast<std::uint8_t>(selector & kLowByte), block) ? 1 : 0;
}

}  // namespace

std::optional<std::uint32_t> ClipToDataFlash(std::uint32_t address, std::uint32_t length, const char* operation) {
  // Dereferences current_chip, which both local callers have checked first. Example: DataFlashSize
  // 2048, address 1500, length 1000 gives 548.
  const std::uint32_t bound = IspState().current_chip->DataFlashSize;
  if (address >= bound) {
    SendMessage(MessageKind::Error, MessageId::InvalidDataFlashAddress, address, operation);
    return std::nullopt;
  }
  return std::min(length, bound - address);
}

bool EraseAndWriteDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                            const std::uint8_t* data, bool erase_only, bool closing_write) {
  // Rounds up to whole erase units, computed in 64 bits so a length near 4 GB cannot wrap. Length
  // 1500 gives 2 blocks; length 0 gives 0.
  const std::uint32_t blocks = static_cast<std::uint32_t>((std::uint64_t{length} + kDataEraseUnit - 1) / kDataEraseUnit);
  if (!CmdEraseDataFlash(slot, address, blocks)) {
    SendMessage(MessageKind::Error, MessageId::EraseDataFlashFailed);
    return false;
  }
  if (erase_only) return true;
  const std::uint32_t chunk = ChunkOf(kWriteReserve, kMaxProgramChunk);
  // Example: length 130 with 56-byte chunks writes 56, 56 and then 18 bytes.
  for (std::uint32_t offset = 0; offset < length; offset += chunk) {
    const std::uint32_t n = std::min(chunk, length - offset);
    if (!CmdProgramDataFlash(slot, address + offset, n, data + offset)) {
      SendMessage(MessageKind::Error, MessageId::ProgramDataFlashFailed);
      return false;
    }
  }
  // The closing write is a zero-length program at the first address past the data.
  return !closing_write || CmdProgramDataFlash(slot, address + length, 0, nullptr);
}

bool ReadDataFlashChunks(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer,
                         MessageId failed) {
  const std::uint32_t chunk = ChunkOf(kReadReserve, kLargestReadChunk);
  for (std::uint32_t offset = 0; offset < length; offset += chunk) {
    // The narrowing keeps every value, because the chunk is capped at 0xFFFF.
    const auto n = static_cast<std::uint16_t>(std::min(chunk, length - offset));
    if (!CmdReadDataFlash(slot, address + offset, n, buffer + offset)) {
      SendMessage(MessageKind::Error, failed);
      return false;
    }
  }
  return true;
}

}  // namespace trelvi

// Each export holds the busy state for its whole length: USB arrival and
// removal handling waits for its end.
extern "C" TRELVI_ISP_API int32_t Trelvi_WriteDataFlash(uint32_t index, uint32_t address, uint32_t* length,
                                                        const uint8_t* data, uint32_t eraseOnly) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::WriteDataFlash(index, address, length, data, eraseOnly);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_ReadDataFlash(uint32_t index, uint32_t address, uint32_t* length,
                                                       uint8_t* buffer) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::ReadDataFlash(index, address, length, buffer);
  });
}

// The OTP exports do not consult the transport: they always take the local open-and-exchange path.
extern "C" TRELVI_ISP_API int32_t Trelvi_ReadOTP(uint32_t index, uint32_t selector, uint8_t* buffer) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::ReadOtp(index, selector, buffer);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_WriteOTP(uint32_t index, uint32_t selector, const uint8_t* data) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::WriteOtp(index, selector, data);
  });
}
