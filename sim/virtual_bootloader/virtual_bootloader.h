// A virtual bootloader: the device side of the ISP command protocol for any
// chip of the table (series code, chip type, flash sizes). It parses request
// frames (command, 16-bit length, payload), keeps its code flash, data
// flash, OTP area, configuration items, bootloader version and unique ID,
// derives the
// scrambling key from the seed, and answers response frames (echo, status,
// 16-bit length, payload). Transports (the virtual USB bus, the
// pseudo-terminal) carry the frames and apply the transport faults that
// Handle() asks for. Thread-safe: tests read its state while a transport runs.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace pelmar::sim {

// The 16 ASCII bytes every identify request must carry.
inline constexpr std::string_view kIdentifySignature = "TRELVI-ISP-BOOT1";

// Command codes of the protocol.
inline constexpr std::uint8_t kCmdIdentify = 0xA1;
inline constexpr std::uint8_t kCmdEnd = 0xA2;
inline constexpr std::uint8_t kCmdKeyExchange = 0xA3;
inline constexpr std::uint8_t kCmdEraseCode = 0xA4;
inline constexpr std::uint8_t kCmdProgramCode = 0xA5;
inline constexpr std::uint8_t kCmdVerifyCode = 0xA6;
inline constexpr std::uint8_t kCmdReadConfig = 0xA7;
inline constexpr std::uint8_t kCmdWriteConfig = 0xA8;
inline constexpr std::uint8_t kCmdEraseData = 0xA9;
inline constexpr std::uint8_t kCmdProgramData = 0xAA;
inline constexpr std::uint8_t kCmdReadData = 0xAB;
inline constexpr std::uint8_t kCmdWriteOtp = 0xC3;
inline constexpr std::uint8_t kCmdReadOtp = 0xC4;
inline constexpr std::uint8_t kCmdSetBaud = 0xC5;

// First byte of the result word (the second is 0) of a refused request.
inline constexpr std::uint8_t kResultOk = 0x00;
inline constexpr std::uint8_t kResultRefused = 0xF0;      // malformed, unknown or refused on purpose
inline constexpr std::uint8_t kResultMismatch = 0xF1;     // verify found other data
inline constexpr std::uint8_t kResultOutOfRange = 0xF2;   // address beyond the flash
inline constexpr std::uint8_t kResultPowerAgain = 0xFD;   // the chip wants to be powered again
inline constexpr std::uint8_t kTypeUnknown = 0xFD;        // identify: wrong signature

// Configuration items.
inline constexpr std::uint8_t kItem01 = 0x01;
inline constexpr std::uint8_t kItem02 = 0x02;
inline constexpr std::uint8_t kItem04 = 0x04;
inline constexpr std::uint8_t kItemVersion = 0x08;
inline constexpr std::uint8_t kItemUid = 0x10;
inline constexpr std::uint8_t kAllItems = 0x1F;
inline constexpr std::uint8_t kUnprotectedByte = 0xA5;  // item 0x01 byte 0 without read protection

using ConfigWord = std::array<std::uint8_t, 4>;
using ChipUid = std::array<std::uint8_t, 8>;
using ScrambleKey = std::array<std::uint8_t, 8>;

// The OTP area: one 32-byte block per selector value. A blank byte reads 0x00.
inline constexpr std::size_t kOtpBlockSize = 32;
using OtpBlock = std::array<std::uint8_t, kOtpBlockSize>;
// The erase unit of the data flash.
inline constexpr std::uint32_t kDataEraseUnit = 1024;
// The result word (little-endian) that asks for the chip to be powered again.
inline constexpr std::uint16_t kPowerAgainWord = 0x00FD;

// One data-flash erase as asked: start address and number of 1 KB blocks.
struct DataErase {
  std::uint32_t address;
  std::uint32_t blocks;
  bool operator==(const DataErase&) const = default;
};

struct VirtualChip {
  std::uint8_t series = 0x14;
  std::uint8_t type = 0x3F;
  std::uint32_t code_flash_size = 0x10000;
  std::uint32_t data_flash_size = 0;
};

enum class KeyCheckReply { kSum, kZero, kWrong };

// Fault knobs. The first five hit every command, or only `only_command`
// when it is non-zero.
struct BootloaderFaults {
  bool silent = false;         // no reply at all (the request is not carried out)
  bool wrong_echo = false;     // the reply echoes another command code
  bool bad_checksum = false;   // serial: the reply's checksum is off by one
  bool short_reply = false;    // the reply's last byte never comes
  unsigned split_reply = 0;    // the reply comes in this many pieces (0 or 1: whole; network: one packet each)
  std::uint8_t only_command = 0;
  std::uint8_t refuse_command = 0;  // this command answers kResultRefused
  bool need_repower = false;        // every command answers kResultPowerAgain until Repower()
  KeyCheckReply key_check = KeyCheckReply::kSum;
  bool ignore_config_writes = false;   // write-config succeeds but keeps the old items
  std::uint8_t carried_items = kAllItems;  // the items read-config answers
  std::uint32_t reply_delay_ms = 0;        // the reply is ready only after this long
  std::uint32_t split_gap_ms = 30;         // serial: pause between the pieces of a split reply
  // The first this many requests of each command (counted from SetFaults)
  // are carried out normally; the faults above hit the later ones.
  std::uint32_t spare_first = 0;
  // This command answers `forced_result` as its result word (little-endian;
  // 0x00FD: "power again") and changes nothing. The reads (0xAB, 0xC4)
  // still carry their data after the word, so only the word differs.
  std::uint8_t forced_result_command = 0;
  std::uint16_t forced_result = kPowerAgainWord;
  // Data-flash reads answer this many bytes more than were asked (0xEE).
  std::uint32_t read_extra_bytes = 0;
};

// A reply and how the transport must deliver it.
struct BootloaderReply {
  bool silent = true;
  std::vector<std::uint8_t> frame;  // echo, status, length, payload
  bool bad_checksum = false;
  bool drop_last_byte = false;
  unsigned pieces = 1;
  std::uint32_t delay_ms = 0;
  std::uint32_t gap_ms = 0;
};

// Cuts reply bytes into `pieces` nearly equal parts, never an empty one
// (0 or 1: whole), as the transports deliver a split reply.
std::vector<std::vector<std::uint8_t>> SplitReply(const std::vector<std::uint8_t>& bytes,
                                                  unsigned pieces);

class VirtualBootloader {
 public:
  explicit VirtualBootloader(const VirtualChip& chip);

  // Carries out one request frame and returns the reply.
  BootloaderReply Handle(std::span<const std::uint8_t> request);

  // The key both sides derive from a seed, the unique ID and the chip type.
  static ScrambleKey DeriveKey(std::span<const std::uint8_t> seed, const ChipUid& uid,
                               std::uint8_t series, std::uint8_t type);

  VirtualChip Chip() const;
  std::vector<std::uint8_t> CodeFlash() const;
  std::vector<std::uint8_t> DataFlash() const;
  void SetCodeFlash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void SetDataFlash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // The OTP block of a selector (all 0x00 until programmed).
  OtpBlock Otp(std::uint8_t selector) const;
  void SetOtp(std::uint8_t selector, const OtpBlock& block);
  // Items 0x01, 0x02 and 0x04.
  ConfigWord ConfigItem(std::uint8_t item) const;
  void SetConfigItem(std::uint8_t item, const ConfigWord& value);
  // Read protection: item 0x01 byte 0 other than 0xA5; write protection: item 0x04 not all 0xFF.
  bool ReadProtected() const;
  bool WriteProtected() const;
  void SetProtection(bool read, bool write);
  ConfigWord BootVersion() const;
  void SetBootVersion(const ConfigWord& version);
  ChipUid Uid() const;
  void SetUid(const ChipUid& uid);

  BootloaderFaults Faults() const;
  void SetFaults(const BootloaderFaults& faults);
  // Powers the chip again: clears need_repower, forgets the key and the identify.
  // An end command with a non-zero value (reset into the user program) also
  // forgets them.
  void Repower();

  bool Identified() const;
  ScrambleKey Key() const;
  // Every well-formed request received, in order, as sent.
  std::vector<std::vector<std::uint8_t>> Requests() const;
  // When each of Requests() arrived (steady clock), so tests can check the
  // pauses between requests without timing the caller.
  std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;
  std::vector<std::uint8_t> Commands() const;
  std::vector<std::uint8_t> EndValues() const;
  std::vector<std::uint32_t> BaudChanges() const;
  std::vector<std::uint32_t> Erases() const;  // kilobytes asked
  std::vector<DataErase> DataErases() const;
  // Addresses of the data-flash program requests that carried no data (the
  // closing write some series expect).
  std::vector<std::uint32_t> EmptyDataWrites() const;
  void ClearLogs();

 private:
  using Payload = std::vector<std::uint8_t>;
  Payload Identify(std::span<const std::uint8_t> payload);
  Payload ExchangeKey(std::span<const std::uint8_t> payload);
  Payload EraseCode(std::span<const std::uint8_t> payload);
  Payload ProgramOrVerify(std::span<const std::uint8_t> payload, bool verify);
  Payload ReadConfig(std::span<const std::uint8_t> payload);
  Payload WriteConfig(std::span<const std::uint8_t> payload);
  Payload EraseData(std::span<const std::uint8_t> payload);
  Payload ProgramData(std::span<const std::uint8_t> payload);
  Payload ReadData(std::span<const std::uint8_t> payload);
  Payload WriteOtp(std::span<const std::uint8_t> payload);
  Payload ReadOtp(std::span<const std::uint8_t> payload);
  Payload ForcedResult(std::uint8_t command, std::span<const std::uint8_t> payload);
  ConfigWord& Item(std::uint8_t item);
  const ConfigWord& Item(std::uint8_t item) const;

  mutable std::mutex mutex_;
  VirtualChip chip_;
  std::vector<std::uint8_t> code_flash_;
  std::vector<std::uint8_t> data_flash_;
  std::array<OtpBlock, 256> otp_{};
  ConfigWord item01_;
  ConfigWord item02_;
  ConfigWord item04_;
  ConfigWord version_;
  ChipUid uid_;
  ScrambleKey key_{};
  bool identified_ = false;
  BootloaderFaults faults_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::vector<std::chrono::steady_clock::time_point> request_times_;
  std::vector<std::uint8_t> end_values_;
  std::vector<std::uint32_t> bauds_;
  std::vector<std::uint32_t> erases_;
  std::vector<DataErase> data_erases_;
  std::vector<std::uint32_t> empty_data_writes_;
  std::array<std::uint32_t, 256> seen_since_faults_{};  // requests per command since SetFaults
};

}  // namespace pelmar::sim
