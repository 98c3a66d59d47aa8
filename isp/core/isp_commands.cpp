/*
 * Builds the bootloader's requests for one device slot and exchanges them. Each command fills a
 * payload; Exchange frames it, sends it, may wait, then receives a reply carrying the command's
 * code, and Simple also requires a zero result word. Configuration reads and writes put a 16-bit
 * item mask ahead of the items. Program and verify payloads, for code and data flash, are
 * scrambled with the key CmdExchangeKey stores in the slot, so that exchange must come first.
 * Several commands set pauses, retry counts or a time limit of their own through ExchangeTiming.
 */
#include "isp/core/isp_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "isp/core/key_exchange.h"
#include "isp/core/message_formatter.h"
#include "isp/core/serial_lines.h"
#include "isp/core/transport.h"
#include "platform/byte_order.h"

namespace trelvi {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kUnknownChipType = 0xFD;  // identify: the chip did not accept the request
constexpr std::size_t kIdentifyReplySize = 2;     // chip type, series code
constexpr auto kEnumerationIdentifyPause = milliseconds(2);
constexpr auto kWriteConfigPause = milliseconds(3);
constexpr auto kVerifyAtZeroPause = milliseconds(100);
constexpr auto kDataEraseReplyPause = milliseconds(500);
constexpr auto kDataReadAtZeroPause = milliseconds(100);
// The result word a chip answers when it must be powered again (little-endian).
constexpr std::uint16_t kPowerAgainWord = 0x00FD;
constexpr std::size_t kDataReadRequestSize = 6;  // address, 16-bit count
constexpr std::size_t kOtpMapSize = 4;
constexpr unsigned kBitsPerByte = 8;
constexpr int kEraseReceiveTries = 500;
constexpr auto kEraseRetryPause = milliseconds(1);
// Program and verify payloads: 32-bit address, filler byte, data.
constexpr std::size_t kFillerAt = 4;
constexpr std::size_t kAddressAndFiller = 5;
// Series 0x11's short unique ID: its first four bytes.
constexpr std::size_t kShortUidSize = 4;
// 32-bit values that erase and set-baud requests carry.
constexpr std::size_t kU32Size = 4;
constexpr std::size_t kItemMaskSize = 2;
constexpr std::uint32_t kLowByte = 0xFF;

// The items of read and write configuration, in the order they travel.
struct ConfigItem {
  std::uint16_t bit;
  std::uint32_t size;
};
// A bit's position here is its item's index: CmdWriteConfig takes the first three bits from this
// table, and kUidItem names the fifth entry.
constexpr std::array<ConfigItem, 5> kReadItems = {{
    {0x01, kConfigWordSize}, {0x02, kConfigWordSize}, {0x04, kConfigWordSize},
    {0x08, kConfigWordSize}, {0x10, kUidSize}}};
constexpr std::size_t kUidItem = 4;
constexpr std::size_t kWritableItemCount = 3;

using Payload = std::array<std::uint8_t, frame::kMaxPayload>;

// The defaults give one receive right after sending, with no pause and no time limit.
struct ExchangeTiming {
  milliseconds after_send{0};  // pause before the first receive
  int receive_tries = 1;
  milliseconds between_tries{0};
  milliseconds limit{0};  // 0: no limit beyond the tries
};

// One request and its response. `length` in: the payload length expected;
// out: the payload length received.
bool Exchange(std::intptr_t handle, IspCommand command, std::span<const std::uint8_t> request_payload,
              Payload& reply, std::uint32_t& length, const ExchangeTiming& timing = {}) {
  std::vector<std::uint8_t> request = MakeRequest(command, request_payload);
  auto size = static_cast<std::uint32_t>(request.size());
  if (!SendFrame(handle, request.data(), size)) return false;
  if (timing.after_send.count() > 0) std::this_thread::sleep_for(timing.after_send);
  const auto deadline = Clock::now() + timing.limit;
  const std::uint32_t expected = length;
  // The first receive always happens, because the time limit is checked only before a retry. With
  // 500 tries 1 ms apart, the loop ends at the limit or at the last try, whichever comes first.
  for (int attempt = 0; attempt < timing.receive_tries; ++attempt) {
    if (attempt > 0) {
      if (timing.limit.count() > 0 && Clock::now() >= deadline) break;
      std::this_thread::sleep_for(timing.between_tries);
    }
    // Reset before each try, because a failed receive may have left a different length.
    length = expected;
    if (ReceiveFrame(handle, CodeOf(command), reply, length)) return true;
  }
  return false;
}

bool ResultWordIsZero(const Payload& reply, std::uint32_t length) {
  // A reply shorter than the result word counts as a failure, not as a success.
  return length >= frame::kResultWordSize && reply[0] == 0 && reply[1] == 0;
}

// A command whose response is the result word.
bool Simple(std::intptr_t handle, IspCommand command, std::span<const std::uint8_t> payload,
            const ExchangeTiming& timing = {}) {
  Payload reply{};
  std::uint32_t length = frame::kResultWordSize;
  return Exchange(handle, command, payload, reply, length, timing) && ResultWordIsZero(reply, length);
}

bool ReadConfigOn(IspDeviceSlot& slot, const std::array<std::uint8_t*, kReadItems.size()>& outputs) {
  std::uint16_t mask = 0;
  // For example, asking for items 0x01 and 0x10 sends mask 0x11 and expects the mask plus one
  // configuration word plus the UID.
  std::uint32_t expected = kItemMaskSize;
  for (std::size_t i = 0; i < kReadItems.size(); ++i) {
    if (outputs[i] == nullptr) continue;
    mask = static_cast<std::uint16_t>(mask | kReadItems[i].bit);
    expected += kReadItems[i].size;
  }
  std::array<std::uint8_t, kItemMaskSize> request{};
  pelmar::put_u16le(request, 0, mask);
  Payload reply{};
  std::uint32_t length = expected;
  if (!Exchange(slot.Handle, IspCommand::ReadConfig, request, reply, length)) return false;
  // The reply must at least carry its own mask.
  if (length < kItemMaskSize) return false;

  // The items follow the carried mask in bit order. A mask that claims more
  // than the payload holds is malformed: nothing past the payload is read.
  const std::uint16_t carried = pelmar::get_u16le(reply, 0);
  std::uint32_t at = kItemMaskSize;
  for (const ConfigItem& item : kReadItems) {
    // This first pass adds up the sizes of every item the reply claims, whether it was asked for
    // or not.
    if ((carried & item.bit) != 0) at += item.size;
  }
  if (at > length) return false;
  at = kItemMaskSize;
  for (std::size_t i = 0; i < kReadItems.size(); ++i) {
    if ((carried & kReadItems[i].bit) == 0) continue;
    // Items carried but not asked for are skipped by their size, so later items are read from the
    // right offset.
    if (outputs[i] != nullptr) {
      std::memcpy(outputs[i], reply.data() + at, kReadItems[i].size);
      if (i == kUidItem && quirks::HasShortUid(slot.SeriesCode, slot.ChipType)) {
        // Chips with a short UID keep only its first four bytes; the remaining UID bytes are
        // zeroed rather than taken from the reply.
        std::memset(outputs[i] + kShortUidSize, 0, kUidSize - kShortUidSize);
      }
    }
    at += kReadItems[i].size;
  }
  return true;
}

// Program and verify payloads (code and data flash): the address, a random
// filler byte, the data scrambled with the slot's key. Empty when the data
// do not fit one request.
std::vector<std::uint8_t> ScrambledPayload(const IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                                           const std::uint8_t* data) {
  // A null pointer is accepted with zero length and yields a five-byte payload of address and
  // filler; the empty request that ends programming is built this way.
  if (length > kMaxProgramChunk || (data == nullptr && length != 0)) return {};
  std::vector<std::uint8_t> payload(kAddressAndFiller + length);
  pelmar::put_u32le(payload, 0, address);
  payload[kFillerAt] = static_cast<std::uint8_t>(IspRandom() & kLowByte);  // any value will do
  if (length != 0) std::memcpy(payload.data() + kAddressAndFiller, data, length);
  // Only the data part is scrambled; the address and filler travel as they are.
  Scramble(std::span(payload).subspan(kAddressAndFiller), slot.ScrambleKey);
  return payload;
}

bool ProgramOrVerify(IspCommand command, IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                     const std::uint8_t* data) {
  const std::vector<std::uint8_t> payload = ScrambledPayload(slot, address, length, data);
  if (payload.empty()) return false;
  ExchangeTiming timing;
  // The chip needs a moment before it answers a verify that starts at 0.
  if (command == IspCommand::VerifyCode && address == 0) timing.after_send = kVerifyAtZeroPause;
  return Simple(slot.Handle, command, payload, timing);
}

}  // namespace

// An operation identifies with the chip type and series stored in the options; enumeration uses
// the current chip descriptor and fails without one. In both cases the signature follows those two
// bytes.
bool CmdIdentify(IspDeviceSlot& slot, std::uint8_t& type_out, SeriesCode& series_out, IdentifyUse use) {
  const IspLibraryState& state = IspState();
  const ChipDescriptor* chip = state.current_chip;
  std::vector<std::uint8_t> payload;
  if (use == IdentifyUse::Operation) {
    payload = {state.options.ChipType, Raw(StoredSeriesCode(state.options))};
  } else {
    if (chip == nullptr) return false;
    payload = {chip->ChipType, Raw(chip->SeriesCode)};
  }
  payload.insert(payload.end(), kIdentifySignature.begin(), kIdentifySignature.end());

  Payload reply{};
  std::uint32_t length = kIdentifyReplySize;
  ExchangeTiming timing;
  // Enumeration waits 2 ms before reading the reply.
  if (use == IdentifyUse::Enumeration) timing.after_send = kEnumerationIdentifyPause;
  if (!Exchange(slot.Handle, IspCommand::Identify, payload, reply, length, timing)) return false;
  if (length < kIdentifyReplySize) return false;
  const std::uint8_t type = reply[0];
  const SeriesCode series{reply[1]};

  if (use == IdentifyUse::Operation) {
    // Under this quirk the reply's type must agree with the descriptor's type in
    // kIdentifyTypeBits; a disagreement fails without a message.
    if (chip != nullptr && quirks::IdentifyComparesTypeBits(chip->SeriesCode) &&
        ((type ^ chip->ChipType) & quirks::kIdentifyTypeBits) != 0) {
      return false;
    }
    // The chip refused the request; each use sends its own message.
    if (type == kUnknownChipType) {
      SendMessage(MessageKind::Error, MessageId::CheckChipFailed);
      return false;
    }
  } else if (type == kUnknownChipType) {
    SendMessage(MessageKind::Error, MessageId::CheckChipFailedEnum);
    return false;
  }
  // The outputs are written only on success.
  type_out = type;
  series_out = series;
  return true;
}

bool CmdReadConfig(IspDeviceSlot& slot, std::uint8_t* item01, std::uint8_t* item02, std::uint8_t* item04,
                   std::uint8_t* item08, std::uint8_t* item10) {
  return ReadConfigOn(slot, {item01, item02, item04, item08, item10});
}

bool CmdReadConfigIntoSlot(IspDeviceSlot& slot) {
  return ReadConfigOn(slot, {slot.CfgItem01.data(), slot.CfgItem02.data(), slot.CfgItem04.data(),
                             slot.BootVersion.data(), slot.ChipUid.data()});
}

bool CmdWriteConfig(IspDeviceSlot& slot, const std::uint8_t* item01, const std::uint8_t* item02,
                    const std::uint8_t* item04) {
  // The three writable items take bits 0x01, 0x02 and 0x04 from kReadItems. Null items are left
  // out of both the mask and the payload, so giving only item01 and item04 sends mask 0x05 and two
  // words.
  const std::array<const std::uint8_t*, kWritableItemCount> items = {item01, item02, item04};
  std::vector<std::uint8_t> payload(kItemMaskSize);
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == nullptr) continue;
    mask = static_cast<std::uint16_t>(mask | kReadItems[i].bit);
    payload.insert(payload.end(), items[i], items[i] + kConfigWordSize);
  }
  // The mask goes into the two bytes reserved at the front, after the items have been appended.
  pelmar::put_u16le(payload, 0, mask);
  ExchangeTiming timing;
  timing.after_send = kWriteConfigPause;
  return Simple(slot.Handle, IspCommand::WriteConfig, payload, timing);
}

bool CmdExchangeKey(IspDeviceSlot& slot) {
  // The slot's own series code is rewritten, so later commands on this slot see
  // quirks::kSeriesCode12.
  if (quirks::KeyExchangeAsSeries12(slot.SeriesCode, slot.ChipType)) slot.SeriesCode = quirks::kSeriesCode12;
  // Refuses a slot that was never identified: chip type 0 or an empty series code.
  if (slot.ChipType == 0 || slot.SeriesCode == SeriesCode{}) return false;
  const std::vector<std::uint8_t> seed = MakeSeed();
  // The key is stored before the exchange, so it is replaced even when the exchange then fails.
  slot.ScrambleKey = DeriveKey(seed, slot.ChipUid, slot.SeriesCode, slot.ChipType);

  Payload reply{};
  std::uint32_t length = frame::kResultWordSize;
  if (!Exchange(slot.Handle, IspCommand::KeyExchange, seed, reply, length)) return false;
  if (length < frame::kResultWordSize) return false;
  // The reply: the chip's check byte, then its result byte.
  const std::uint8_t check = reply[0];
  const std::uint8_t result = reply[1];
  // A check byte of 0 is accepted, as is one equal to the key's check byte; any nonzero result
  // byte fails.
  return result == 0 && (check == 0 || check == KeyCheckByte(slot.ScrambleKey));
}

bool CmdEraseCode(IspDeviceSlot& slot, std::uint32_t kilobytes) {
  std::array<std::uint8_t, kU32Size> payload{};
  // The count is raised to the series' minimum: with a minimum of 16 KB, a request for 8 sends 16.
  pelmar::put_u32le(payload, 0, std::max(kilobytes, quirks::MinimumEraseKilobytes(slot.SeriesCode)));
  ExchangeTiming timing;
  // Erase replies are polled up to 500 times, 1 ms apart, and polling stops earlier at
  // kEraseReplyLimitMs.
  timing.receive_tries = kEraseReceiveTries;
  timing.between_tries = kEraseRetryPause;
  timing.limit = milliseconds(kEraseReplyLimitMs);
  return Simple(slot.Handle, IspCommand::EraseCode, payload, timing);
}

bool CmdProgram(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length, const std::uint8_t* data) {
  return ProgramOrVerify(IspCommand::ProgramCode, slot, address, length, data);
}

bool CmdVerify(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length, const std::uint8_t* data) {
  return ProgramOrVerify(IspCommand::VerifyCode, slot, address, length, data);
}

bool CmdEnd(IspDeviceSlot& slot, std::uint8_t value) {
  const std::array<std::uint8_t, 1> payload = {value};
  const bool ok = Simple(slot.Handle, IspCommand::End, payload);
  // The adapter lamp is driven only when GPIO control is on and the end carries a nonzero value;
  // an end with 0 leaves the lines untouched.
  if (IspState().options.PortGpioControl != 0 && value != 0) PortGpioResult(slot.Handle, slot.AdapterPort, ok);
  return ok;
}

bool CmdEraseDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t blocks) {
  std::array<std::uint8_t, 2 * kU32Size> payload{};
  pelmar::put_u32le(payload, 0, address);
  pelmar::put_u32le(payload, kU32Size, blocks);
  ExchangeTiming timing;
  // The data-flash erase waits 500 ms before its single receive.
  timing.after_send = kDataEraseReplyPause;
  return Simple(slot.Handle, IspCommand::EraseData, payload, timing);
}

bool CmdProgramDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                         const std::uint8_t* data) {
  const std::vector<std::uint8_t> payload = ScrambledPayload(slot, address, length, data);
  if (payload.empty()) return false;
  Payload reply{};
  std::uint32_t reply_length = frame::kResultWordSize;
  if (!Exchange(slot.Handle, IspCommand::ProgramData, payload, reply, reply_length)) return false;
  if (reply_length < frame::kResultWordSize) return false;
  // The result word is read as a number, unlike in Simple, so 0x00FD can be told apart and
  // reported.
  const std::uint16_t result = pelmar::get_u16le(reply, 0);
  if (result == kPowerAgainWord) SendMessage(MessageKind::Error, MessageId::PowerAgainNeeded);
  return result == 0;
}

bool CmdReadDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint16_t count, std::uint8_t* out) {
  if (out == nullptr && count != 0) return false;
  std::array<std::uint8_t, kDataReadRequestSize> payload{};
  pelmar::put_u32le(payload, 0, address);
  pelmar::put_u16le(payload, kU32Size, count);
  ExchangeTiming timing;
  if (address == 0) timing.after_send = kDataReadAtZeroPause;
  Payload reply{};
  // Expects the result word plus exactly count bytes; a count of 64 expects 66.
  std::uint32_t length = frame::kResultWordSize + count;
  if (!Exchange(slot.Handle, IspCommand::ReadData, payload, reply, length, timing)) return false;
  // A reply that carries other than the bytes asked is not the chunk asked
  // for: nothing of it is taken, so nothing lands beyond the chunk.
  if (length != frame::kResultWordSize + count || !ResultWordIsZero(reply, length)) return false;
  if (count != 0) std::memcpy(out, reply.data() + frame::kResultWordSize, count);
  return true;
}

bool CmdReadOtp(IspDeviceSlot& slot, std::uint8_t selector, OtpBlock& out) {
  const std::array<std::uint8_t, 1> payload = {selector};
  Payload reply{};
  std::uint32_t length = frame::kResultWordSize + kOtpBlockSize;
  if (!Exchange(slot.Handle, IspCommand::ReadOtp, payload, reply, length)) return false;
  if (length != frame::kResultWordSize + kOtpBlockSize || !ResultWordIsZero(reply, length)) return false;
  std::memcpy(out.data(), reply.data() + frame::kResultWordSize, kOtpBlockSize);
  return true;
}

std::array<std::uint8_t, 4> OtpNonzeroMap(const OtpBlock& data) {
  std::array<std::uint8_t, kOtpMapSize> map{};
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Bit i of the map marks byte i as nonzero: if only bytes 0 and 9 are nonzero, the map is
    // 0x01, 0x02, 0x00, 0x00.
    if (data[i] != 0) map[i / kBitsPerByte] = static_cast<std::uint8_t>(map[i / kBitsPerByte] | (1u << (i % kBitsPerByte)));
  }
  return map;
}

bool CmdWriteOtp(IspDeviceSlot& slot, std::uint8_t selector, const OtpBlock& data) {
  const std::array<std::uint8_t, kOtpMapSize> map = OtpNonzeroMap(data);
  // Payload order: the four-byte map, the selector, then the block itself.
  std::vector<std::uint8_t> payload(map.begin(), map.end());
  payload.push_back(selector);
  payload.insert(payload.end(), data.begin(), data.end());
  return Simple(slot.Handle, IspCommand::WriteOtp, payload);
}

bool CmdSetBaud(IspDeviceSlot& slot, std::uint32_t baud) {
  std::array<std::uint8_t, kU32Size> payload{};
  pelmar::put_u32le(payload, 0, baud);
  return Simple(slot.Handle, IspCommand::SetBaud, payload);
}

}  // namespace trelvi
