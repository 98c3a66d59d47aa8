/*
 * Emulates a bootloader in memory. Handle parses a request (command, 16-bit little-endian length,
 * payload), logs it, applies the configured faults and sends it to one handler per command, then
 * builds the reply frame and its delivery hints. Code and data flash start erased at 0xFF, and
 * programmed bytes are unscrambled by XOR with the key that ExchangeKey derives from the host's
 * seed and the chip ID. Each public accessor and setter takes mutex_, so a test thread can inspect
 * or change the device while another thread calls Handle. The private handlers run under Handle's
 * lock and take no lock themselves.
 */
#include "sim/virtual_bootloader/virtual_bootloader.h"

#include <algorithm>
#include <numeric>

#include "platform/byte_order.h"

namespace pelmar::sim {

namespace {

constexpr std::size_t kRequestHeader = 3;  // command, 16-bit length
constexpr std::uint8_t kStatusByte = 0x00;
constexpr std::uint8_t kErasedByte = 0xFF;
constexpr std::uint32_t kKilobyte = 1024;
constexpr std::size_t kIdentifyPayload = 2 + 16;  // type, series, signature
constexpr std::size_t kAddressAndFiller = 5;      // 32-bit address, filler byte
constexpr std::size_t kItemSize = 4;
constexpr std::uint8_t kWritableItems = kItem01 | kItem02 | kItem04;
constexpr std::uint8_t kProtectedByte = 0xFF;
constexpr std::uint8_t kWriteProtectedByte = 0x00;
constexpr std::size_t kDataEraseRequest = 8;   // 32-bit address, 32-bit block count
constexpr std::size_t kDataReadRequest = 6;    // 32-bit address, 16-bit byte count
constexpr std::size_t kOtpMapSize = 4;         // one bit per OTP data byte
constexpr std::size_t kOtpWriteRequest = kOtpMapSize + 1 + kOtpBlockSize;  // map, selector, data
constexpr std::uint8_t kExtraReadByte = 0xEE;  // what a read answers beyond the asked count

// Series 0x11 chips other than types 0x55..0x57 mix only the first four ID
// bytes into the key (their ID has four meaningful bytes).
bool KeyUsesFourIdBytes(std::uint8_t series, std::uint8_t type) {
  constexpr std::uint8_t kShortIdSeries = 0x11;
  return series == kShortIdSeries && (type < 0x55 || type > 0x57);
}

// A 16-bit little-endian result code whose high byte is always 0.
std::vector<std::uint8_t> ResultWord(std::uint8_t result) { return {result, 0x00}; }

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace

std::vector<std::vector<std::uint8_t>> SplitReply(const std::vector<std::uint8_t>& bytes,
                                                  unsigned pieces) {
  std::vector<std::vector<std::uint8_t>> parts;
  // n is pieces held within 1..bytes.size(), so no part is empty unless bytes is, and an empty
  // input still gives one empty part. Each part takes the bytes left divided by the parts left, so
  // later parts are never smaller. For example, 10 bytes in 3 pieces gives 3, 3 and 4.
  const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(pieces, bytes.size()));
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t size = (bytes.size() - at) / (n - i);
    parts.emplace_back(bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + size));
    at += size;
  }
  return parts;
}

// Both flash areas take their sizes from the chip and start erased. Item 01 starts unprotected,
// item 04 starts all 0xFF (no write protection), and the default ID carries the chip's series and
// type.
VirtualBootloader::VirtualBootloader(const VirtualChip& chip)
    : chip_(chip),
      code_flash_(chip.code_flash_size, kErasedByte),
      data_flash_(chip.data_flash_size, kErasedByte),
      item01_{kUnprotectedByte, 0x5A, 0xFF, 0x00},
      item02_{0xFF, 0x00, 0xFF, 0x00},
      item04_{0xFF, 0xFF, 0xFF, 0xFF},
      version_{0x00, 0x02, 0x05, 0x00},
      uid_{0x5A, 0x3C, chip.series, chip.type, 0x11, 0x22, 0x33, 0x44} {}

// Each of the first seven key bytes is a seed byte, at a position set by the seed length, XORed
// with the 8-bit sum of the ID bytes. The eighth byte is the first plus the chip type. For
// example, a 35-byte seed gives q7 = 5 and q5 = 7, so the bytes come from seed positions 20, 7, 5,
// 30, 15, 21 and 25. Every index stays below n for any non-empty seed, and ExchangeKey refuses an
// empty one.
ScrambleKey VirtualBootloader::DeriveKey(std::span<const std::uint8_t> seed, const ChipUid& uid,
                                         std::uint8_t series, std::uint8_t type) {
  const std::size_t n = seed.size();
  const std::size_t q7 = n / 7;
  const std::size_t q5 = n / 5;
  const std::size_t id_bytes = KeyUsesFourIdBytes(series, type) ? 4 : uid.size();
  const std::uint8_t s = Sum(std::span(uid).first(id_bytes));
  ScrambleKey k{};
  k[0] = static_cast<std::uint8_t>(seed[4 * q7] ^ s);
  k[1] = static_cast<std::uint8_t>(seed[q5] ^ s);
  k[2] = static_cast<std::uint8_t>(seed[q7] ^ s);
  k[3] = static_cast<std::uint8_t>(seed[6 * q7] ^ s);
  k[4] = static_cast<std::uint8_t>(seed[3 * q7] ^ s);
  k[5] = static_cast<std::uint8_t>(seed[3 * q5] ^ s);
  k[6] = static_cast<std::uint8_t>(seed[5 * q7] ^ s);
  k[7] = static_cast<std::uint8_t>(k[0] + type);
  return k;
}

BootloaderReply VirtualBootloader::Handle(std::span<const std::uint8_t> request) {
  std::lock_guard lock(mutex_);
  BootloaderReply reply;
  // A request too short for its header or its stated length returns the default reply without
  // being logged. The reply is marked not silent only further down.
  if (request.size() < kRequestHeader) return reply;
  const std::uint8_t command = request[0];
  const std::size_t length = get_u16le(request, 1);
  if (request.size() < kRequestHeader + length) return reply;
  const auto payload = request.subspan(kRequestHeader, length);
  // The request is logged before any fault applies, with bytes past the stated length cut off, so
  // a silenced or refused request still shows in Requests.
  requests_.emplace_back(request.begin(), request.begin() + static_cast<long>(kRequestHeader + length));
  request_times_.push_back(std::chrono::steady_clock::now());

  // Counts each command since the last SetFaults. With spare_first at 2, the first two of each
  // command get a normal answer and the third onward is targeted. An only_command of 0 targets
  // every command.
  const bool spared = ++seen_since_faults_[command] <= faults_.spare_first;
  const bool targeted = !spared && (faults_.only_command == 0 || faults_.only_command == command);
  if (faults_.silent && targeted) return reply;

  Payload answer;
  // need_repower outranks every other fault and hits even spared requests, until Repower clears
  // it.
  if (faults_.need_repower) {
    answer = ResultWord(kResultPowerAgain);
  } else if (!spared && faults_.refuse_command != 0 && faults_.refuse_command == command) {
    answer = ResultWord(kResultRefused);
  } else if (!spared && faults_.forced_result_command != 0 &&
             faults_.forced_result_command == command) {
    answer = ForcedResult(command, payload);
  } else {
    switch (command) {
      case kCmdIdentify: answer = Identify(payload); break;
      case kCmdEnd:
        if (payload.empty()) {
          answer = ResultWord(kResultRefused);
        } else {
          end_values_.push_back(payload[0]);
          answer = ResultWord(kResultOk);
          if (payload[0] != 0) {  // the chip resets into its user program
            // The key and the identified state are dropped, so a new session must identify and
            // exchange a key again.
            key_ = {};
            identified_ = false;
          }
        }
        break;
      case kCmdKeyExchange: answer = ExchangeKey(payload); break;
      case kCmdEraseCode: answer = EraseCode(payload); break;
      case kCmdProgramCode: answer = ProgramOrVerify(payload, false); break;
      case kCmdVerifyCode: answer = ProgramOrVerify(payload, true); break;
      case kCmdReadConfig: answer = ReadConfig(payload); break;
      case kCmdWriteConfig: answer = WriteConfig(payload); break;
      case kCmdSetBaud:
        if (payload.size() < 4) {
          answer = ResultWord(kResultRefused);
        } else {
          bauds_.push_back(get_u32le(payload, 0));
          answer = ResultWord(kResultOk);
        }
        break;
      case kCmdEraseData: answer = EraseData(payload); break;
      case kCmdProgramData: answer = ProgramData(payload); break;
      case kCmdReadData: answer = ReadData(payload); break;
      case kCmdWriteOtp: answer = WriteOtp(payload); break;
      case kCmdReadOtp: answer = ReadOtp(payload); break;
      default: answer = ResultWord(kResultRefused); break;
    }
  }

  // The frame holds the command echoed back (one higher under wrong_echo), a status byte, the
  // answer length as 16-bit little-endian, then the answer.
  reply.silent = false;
  reply.frame.resize(4 + answer.size());
  reply.frame[0] = faults_.wrong_echo && targeted ? static_cast<std::uint8_t>(command + 1) : command;
  reply.frame[1] = kStatusByte;
  put_u16le(reply.frame, 2, static_cast<std::uint16_t>(answer.size()));
  std::copy(answer.begin(), answer.end(), reply.frame.begin() + 4);
  reply.bad_checksum = faults_.bad_checksum && targeted;
  reply.drop_last_byte = faults_.short_reply && targeted;
  // A split_reply of 0 still means one piece. The delay and gap go with every reply, targeted or
  // not.
  reply.pieces = targeted ? std::max(faults_.split_reply, 1u) : 1u;
  reply.delay_ms = faults_.reply_delay_ms;
  reply.gap_ms = faults_.split_gap_ms;
  return reply;
}

// identified_ follows only the latest Identify. A short or wrong signature, checked after the
// first two payload bytes, clears it and makes the type come back as kTypeUnknown.
VirtualBootloader::Payload VirtualBootloader::Identify(std::span<const std::uint8_t> payload) {
  const bool signed_ok =
      payload.size() >= kIdentifyPayload &&
      std::equal(kIdentifySignature.begin(), kIdentifySignature.end(), payload.begin() + 2);
  identified_ = signed_ok;
  // The chip answers its own type and series; the host decides whether they match.
  return {signed_ok ? chip_.type : kTypeUnknown, chip_.series};
}

// The new key replaces any earlier one and holds until an End with a non-zero value, a Repower or
// the next exchange. The reply carries the key's 8-bit sum, which key_check can zero or put off by
// one.
VirtualBootloader::Payload VirtualBootloader::ExchangeKey(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return ResultWord(kResultRefused);
  key_ = DeriveKey(payload, uid_, chip_.series, chip_.type);
  std::uint8_t check = Sum(key_);
  if (faults_.key_check == KeyCheckReply::kZero) check = 0;
  if (faults_.key_check == KeyCheckReply::kWrong) check = static_cast<std::uint8_t>(check + 1);
  return {check, kResultOk};
}

// The count is in kilobytes from address 0, cut to the flash size. For example, 100 on a 64 KB
// flash erases all 65536 bytes and still answers OK. The log keeps the raw count.
VirtualBootloader::Payload VirtualBootloader::EraseCode(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return ResultWord(kResultRefused);
  const std::uint32_t kilobytes = get_u32le(payload, 0);
  erases_.push_back(kilobytes);
  const std::uint64_t bytes = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(kilobytes) * kKilobyte, code_flash_.size());
  std::fill_n(code_flash_.begin(), bytes, kErasedByte);
  return ResultWord(kResultOk);
}

// Each data byte is XORed with the key byte at its index within the request, not at its flash
// address, so every request starts again at key byte 0. A range past the end is refused whole with
// nothing written, and the 64-bit address keeps address plus length from wrapping.
VirtualBootloader::Payload VirtualBootloader::ProgramOrVerify(
    std::span<const std::uint8_t> payload, bool verify) {
  if (payload.size() < kAddressAndFiller) return ResultWord(kResultRefused);
  const std::uint64_t address = get_u32le(payload, 0);
  const auto data = payload.subspan(kAddressAndFiller);
  if (address + data.size() > code_flash_.size()) return ResultWord(kResultOutOfRange);
  bool same = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto plain = static_cast<std::uint8_t>(data[i] ^ key_[i % key_.size()]);
    std::uint8_t& cell = code_flash_[address + i];
    if (verify) {
      // Verify changes nothing. One differing byte turns the result into kResultMismatch.
      same = same && cell == plain;
    } else {
      // The bootloader writes the bytes it is given, also over bytes it
      // programmed before: the guarded run of series 0x11 ends by putting
      // the image's own first bytes over the jump it programmed first.
      cell = plain;
    }
  }
  return ResultWord(same ? kResultOk : kResultMismatch);
}

// Only items both asked for and allowed by carried_items are answered. The mask sent back names
// them, and their data follows in a fixed order: 01, 02, 04, version, ID.
VirtualBootloader::Payload VirtualBootloader::ReadConfig(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return ResultWord(kResultRefused);
  const auto carried =
      static_cast<std::uint16_t>(get_u16le(payload, 0) & faults_.carried_items & kAllItems);
  Payload answer(2);
  put_u16le(answer, 0, carried);
  for (std::uint8_t item : {kItem01, kItem02, kItem04}) {
    if ((carried & item) != 0) answer.insert(answer.end(), Item(item).begin(), Item(item).end());
  }
  if ((carried & kItemVersion) != 0) answer.insert(answer.end(), version_.begin(), version_.end());
  if ((carried & kItemUid) != 0) answer.insert(answer.end(), uid_.begin(), uid_.end());
  return answer;
}

// A first pass sums the size the mask needs, for example 2 + 8 = 10 bytes for items 01 and 04. A
// request with an unwritable bit or too few bytes is refused before any item changes. Under
// ignore_config_writes the answer is still OK, but nothing is stored.
VirtualBootloader::Payload VirtualBootloader::WriteConfig(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return ResultWord(kResultRefused);
  const std::uint16_t mask = get_u16le(payload, 0);
  std::size_t at = 2;
  for (std::uint8_t item : {kItem01, kItem02, kItem04}) {
    if ((mask & item) != 0) at += kItemSize;
  }
  if ((mask & ~kWritableItems) != 0 || payload.size() < at) return ResultWord(kResultRefused);
  at = 2;
  for (std::uint8_t item : {kItem01, kItem02, kItem04}) {
    if ((mask & item) == 0) continue;
    if (!faults_.ignore_config_writes) {
      std::copy_n(payload.begin() + static_cast<long>(at), kItemSize, Item(item).begin());
    }
    at += kItemSize;
  }
  return ResultWord(kResultOk);
}

VirtualBootloader::Payload VirtualBootloader::EraseData(std::span<const std::uint8_t> payload) {
  if (payload.size() < kDataEraseRequest) return ResultWord(kResultRefused);
  const std::uint32_t address = get_u32le(payload, 0);
  const std::uint32_t blocks = get_u32le(payload, 4);
  // The start address must lie inside the area. Only the block count may run over, and it is cut
  // at the end.
  if (address >= data_flash_.size()) return ResultWord(kResultOutOfRange);
  data_erases_.push_back({address, blocks});
  // The blocks count from the start address; what lies beyond the area is
  // simply not there to erase.
  const std::uint64_t end = std::min<std::uint64_t>(
      address + static_cast<std::uint64_t>(blocks) * kDataEraseUnit, data_flash_.size());
  std::fill(data_flash_.begin() + address, data_flash_.begin() + static_cast<long>(end), kErasedByte);
  return ResultWord(kResultOk);
}

VirtualBootloader::Payload VirtualBootloader::ProgramData(std::span<const std::uint8_t> payload) {
  if (payload.size() < kAddressAndFiller) return ResultWord(kResultRefused);
  const std::uint64_t address = get_u32le(payload, 0);
  const auto data = payload.subspan(kAddressAndFiller);
  if (address + data.size() > data_flash_.size()) return ResultWord(kResultOutOfRange);
  // The range check still applies, but a write with no data only logs its address.
  if (data.empty()) {
    empty_data_writes_.push_back(static_cast<std::uint32_t>(address));
    return ResultWord(kResultOk);
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Flash programming only clears bits: data written where no erase came
    // before shows as the AND of old and new.
    data_flash_[address + i] &= static_cast<std::uint8_t>(data[i] ^ key_[i % key_.size()]);
  }
  return ResultWord(kResultOk);
}

VirtualBootloader::Payload VirtualBootloader::ReadData(std::span<const std::uint8_t> payload) {
  if (payload.size() < kDataReadRequest) return ResultWord(kResultRefused);
  const std::uint64_t address = get_u32le(payload, 0);
  const std::uint16_t count = get_u16le(payload, 4);
  // The count is 16 bits, so one read returns at most 65535 bytes. The sum is checked in 64 bits.
  if (address + count > data_flash_.size()) return ResultWord(kResultOutOfRange);
  Payload answer = ResultWord(kResultOk);
  const auto from = data_flash_.begin() + static_cast<long>(address);
  answer.insert(answer.end(), from, from + count);
  // The fault read_extra_bytes appends that many kExtraReadByte past the asked count.
  answer.insert(answer.end(), faults_.read_extra_bytes, kExtraReadByte);
  return answer;
}

// The payload is a 4-byte map, a selector byte and kOtpBlockSize data bytes. Bit i%8 of map byte
// i/8 names data byte i.
VirtualBootloader::Payload VirtualBootloader::WriteOtp(std::span<const std::uint8_t> payload) {
  if (payload.size() < kOtpWriteRequest) return ResultWord(kResultRefused);
  const auto map = payload.first(kOtpMapSize);
  OtpBlock& block = otp_[payload[kOtpMapSize]];
  const auto data = payload.subspan(kOtpMapSize + 1, kOtpBlockSize);
  for (std::size_t i = 0; i < kOtpBlockSize; ++i) {
    // The chip programs the bytes the map names, and programming only sets
    // bits: a byte the map leaves out keeps what it had.
    if ((map[i / 8] & (1u << (i % 8))) != 0) block[i] |= data[i];
  }
  return ResultWord(kResultOk);
}

// Answers a result word followed by the whole selected block.
VirtualBootloader::Payload VirtualBootloader::ReadOtp(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return ResultWord(kResultRefused);
  Payload answer = ResultWord(kResultOk);
  const OtpBlock& block = otp_[payload[0]];
  answer.insert(answer.end(), block.begin(), block.end());
  return answer;
}

// The first two answer bytes become forced_result. For the two reads, they overwrite the real
// read's result word, and the data after them stays. If the read itself is refused, only the two
// bytes remain.
VirtualBootloader::Payload VirtualBootloader::ForcedResult(std::uint8_t command,
                                                           std::span<const std::uint8_t> payload) {
  Payload answer(2);
  // A read still carries its data (reading changes nothing); every other
  // command is not carried out.
  if (command == kCmdReadData) answer = ReadData(payload);
  if (command == kCmdReadOtp) answer = ReadOtp(payload);
  put_u16le(answer, 0, faults_.forced_result);
  return answer;
}

// Any item other than kItem01 or kItem02 maps to item04_.
ConfigWord& VirtualBootloader::Item(std::uint8_t item) {
  return item == kItem01 ? item01_ : item == kItem02 ? item02_ : item04_;
}

const ConfigWord& VirtualBootloader::Item(std::uint8_t item) const {
  return item == kItem01 ? item01_ : item == kItem02 ? item02_ : item04_;
}

VirtualChip VirtualBootloader::Chip() const {
  std::lock_guard lock(mutex_);
  return chip_;
}

std::vector<std::uint8_t> VirtualBootloader::CodeFlash() const {
  std::lock_guard lock(mutex_);
  return code_flash_;
}

std::vector<std::uint8_t> VirtualBootloader::DataFlash() const {
  std::lock_guard lock(mutex_);
  return data_flash_;
}

void VirtualBootloader::SetCodeFlash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (static_cast<std::uint64_t>(address) + bytes.size() > code_flash_.size()) return;
  std::copy(bytes.begin(), bytes.end(), code_flash_.begin() + address);
}

void VirtualBootloader::SetDataFlash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (static_cast<std::uint64_t>(address) + bytes.size() > data_flash_.size()) return;
  std::copy(bytes.begin(), bytes.end(), data_flash_.begin() + address);
}

OtpBlock VirtualBootloader::Otp(std::uint8_t selector) const {
  std::lock_guard lock(mutex_);
  return otp_[selector];
}

void VirtualBootloader::SetOtp(std::uint8_t selector, const OtpBlock& block) {
  std::lock_guard lock(mutex_);
  otp_[selector] = block;
}

ConfigWord VirtualBootloader::ConfigItem(std::uint8_t item) const {
  std::lock_guard lock(mutex_);
  return Item(item);
}

void VirtualBootloader::SetConfigItem(std::uint8_t item, const ConfigWord& value) {
  std::lock_guard lock(mutex_);
  Item(item) = value;
}

// Read protection looks only at the first byte of item 01.
bool VirtualBootloader::ReadProtected() const {
  std::lock_guard lock(mutex_);
  return item01_[0] != kUnprotectedByte;
}

bool VirtualBootloader::WriteProtected() const {
  std::lock_guard lock(mutex_);
  return std::any_of(item04_.begin(), item04_.end(), [](std::uint8_t b) { return b != 0xFF; });
}

// Item 01 gets the protected byte twice, or kUnprotectedByte and its complement. Item 04 is filled
// with 0x00 for write protection, or 0xFF without it.
void VirtualBootloader::SetProtection(bool read, bool write) {
  std::lock_guard lock(mutex_);
  item01_[0] = read ? kProtectedByte : kUnprotectedByte;
  item01_[1] = read ? kProtectedByte : static_cast<std::uint8_t>(~kUnprotectedByte);
  item04_.fill(write ? kWriteProtectedByte : 0xFF);
}

ConfigWord VirtualBootloader::BootVersion() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void VirtualBootloader::SetBootVersion(const ConfigWord& version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

ChipUid VirtualBootloader::Uid() const {
  std::lock_guard lock(mutex_);
  return uid_;
}

void VirtualBootloader::SetUid(const ChipUid& uid) {
  std::lock_guard lock(mutex_);
  uid_ = uid;
}

BootloaderFaults VirtualBootloader::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void VirtualBootloader::SetFaults(const BootloaderFaults& faults) {
  std::lock_guard lock(mutex_);
  // Resetting the counts makes spare_first count again from the moment the new faults are set.
  faults_ = faults;
  seen_since_faults_.fill(0);
}

// Of the faults, only need_repower is cleared. Other faults, flash and the logs are kept.
void VirtualBootloader::Repower() {
  std::lock_guard lock(mutex_);
  faults_.need_repower = false;
  key_ = {};
  identified_ = false;
}

bool VirtualBootloader::Identified() const {
  std::lock_guard lock(mutex_);
  return identified_;
}

ScrambleKey VirtualBootloader::Key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

std::vector<std::vector<std::uint8_t>> VirtualBootloader::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::chrono::steady_clock::time_point> VirtualBootloader::RequestTimes() const {
  std::lock_guard lock(mutex_);
  return request_times_;
}

std::vector<std::uint8_t> VirtualBootloader::Commands() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> commands;
  // Every logged request has at least its header, so r[0] always exists.
  for (const auto& r : requests_) commands.push_back(r[0]);
  return commands;
}

std::vector<std::uint8_t> VirtualBootloader::EndValues() const {
  std::lock_guard lock(mutex_);
  return end_values_;
}

std::vector<std::uint32_t> VirtualBootloader::BaudChanges() const {
  std::lock_guard lock(mutex_);
  return bauds_;
}

std::vector<std::uint32_t> VirtualBootloader::Erases() const {
  std::lock_guard lock(mutex_);
  return erases_;
}

std::vector<DataErase> VirtualBootloader::DataErases() const {
  std::lock_guard lock(mutex_);
  return data_erases_;
}

std::vector<std::uint32_t> VirtualBootloader::EmptyDataWrites() const {
  std::lock_guard lock(mutex_);
  return empty_data_writes_;
}

// Only the logs are cleared. Flash, OTP, items, key and faults stay as they are.
void VirtualBootloader::ClearLogs() {
  std::lock_guard lock(mutex_);
  data_erases_.clear();
  empty_data_writes_.clear();
  requests_.clear();
  request_times_.clear();
  end_values_.clear();
  bauds_.clear();
  erases_.clear();
}

}  // namespace pelmar::sim
