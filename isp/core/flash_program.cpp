/*
 * Runs programming and verification of the code flash on one device. ProgramB checks the chip,
 * index and image, then either hands the run to a transport's own program_run or builds a
 * FlashRun. Its Run walks a fixed order: open, identify, read and check configuration, load the
 * image, compute and write configuration, switch rate, exchange keys, erase and program, verify,
 * reset, end. VerifyB is ProgramB with the shared verify_only flag set; FlashRun copies that flag
 * at construction and its destructor clears it and closes the slot. Each export holds the busy
 * state and turns exceptions into 0.
 */
#include "isp/core/flash_program.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "isp/core/busy_state.h"
#include "isp/core/chip_quirks.h"
#include "isp/core/config_bits.h"
#include "isp/core/guarded.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/protection.h"
#include "isp/core/transport.h"
#include "isp/core/user_image.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

using std::chrono::milliseconds;

// WriteConfig waits kBeforeConfigWrite even when it then skips the write; kAfterConfigWrite
// separates the write from the read-back.
constexpr auto kBeforeConfigWrite = milliseconds(1);
constexpr auto kAfterConfigWrite = milliseconds(20);
constexpr auto kBeforeEnd = milliseconds(20);

// The first eight image bytes are saved so a guarded run can write them back at address 0 once
// verification has passed.
constexpr std::size_t kSavedFirstBytes = 8;
// The jump into the bootloader that guards a series 0x11 image's first bytes
// until the run has verified the rest.
constexpr std::array<std::uint8_t, 4> kBootJump = {0x02, 0x38, 0x00, 0x00};
// Series 0x10 chips keeping their word in the image: bytes 1..3 of the word
// go to image bytes 0x15..0x17.
constexpr std::size_t kImageConfigAt = 0x15;
constexpr std::size_t kImageConfigBytes = 3;
constexpr unsigned kByteShift = 8;

constexpr std::uint32_t kChunkReserve = 8;  // a chunk is TransferBlockSize - 8 bytes
constexpr std::uint32_t kKilobyte = 1024;
// An erase length at or below 8191 bytes goes out as 8 KB; longer lengths go as whole kilobytes,
// as EraseKilobytes computes.
constexpr std::uint32_t kSmallEraseLimit = 8191;
constexpr std::uint32_t kSmallEraseKilobytes = 8;

// Progress: a programming pass climbs to 50, verifying from 50 to 100; a
// verify-only run climbs from 0 to 100.
constexpr std::uint64_t kProgressScale = 10000;
constexpr std::uint64_t kHalfPassDivisor = 200;
constexpr std::uint64_t kWholePassDivisor = 100;
constexpr std::int32_t kProgrammed = 50;
constexpr std::int32_t kVerified = 100;

constexpr std::uint32_t kLowByte = 0xFF;
constexpr char kUnprintableType = '?';
constexpr std::uint8_t kLastAsciiLetter = 0x7E;

// How a pass ends: on to the next step, clean-up without an end command, or
// an end command with 0 before the clean-up.
enum class Next { kGoOn, kCleanUp, kEndWithZero };

// One run on one device, under the busy state its export holds. The
// destructor is the clean-up of every path.
class FlashRun {
 public:
  // verify_only is copied here, so VerifyB must set the flag before the run is built; current_chip
  // is read later and must be non-null, which ProgramB checks first.
  FlashRun(std::uint32_t index, IspDeviceSlot& slot, std::span<const std::uint8_t> user_file,
           std::uint32_t binary_flag)
      : state_(IspState()),
        transport_(CurrentTransport()),
        index_(index),
        slot_(slot),
        user_file_(user_file),
        binary_flag_(binary_flag),
        verify_only_(state_.verify_only.load()) {}

  // Runs on every way out of Run, exceptions included: it closes the slot through the transport
  // that opened it, frees the image and clears verify_only so a later ProgramB programs again.
  ~FlashRun() {
    CloseDeviceSlot(slot_);
    image_ = {};
    state_.verify_only.store(false);
  }

  FlashRun(const FlashRun&) = delete;
  FlashRun& operator=(const FlashRun&) = delete;

  // Identify must come before ReadConfig and the key exchange, which use the series code and chip
  // type it stores. NoteBootEntry must read the items before Configure and WriteConfig change
  // them, and GuardFirstBytes needs the loaded image. A false step returns false and the
  // destructor closes the slot; only EndIf paths and success send an end command.
  bool Run() {
    if (!Open() || !Identify()) return false;
    AdjustChipToReport();
    // Transports without line control skip the run time-outs here, the rate switch and the closing
    // reset.
    if (transport_.line != nullptr) transport_.line->use_run_timeouts(slot_.Handle);
    if (!ReadConfig() || !ProtectionAllows()) return false;
    NoteBootEntry();
    SendVersionAndUid();
    if (!LoadImage()) return false;
    GuardFirstBytes();
    if (!Configure() || !WriteConfig()) return false;
    SwitchDownloadBaud();
    // The key must be exchanged before any program or verify command, because those payloads are
    // scrambled with slot.ScrambleKey.
    if (!CmdExchangeKey(slot_)) return false;
    if (!verify_only_) {
      const Next next = EraseAndProgram();
      if (next != Next::kGoOn) return EndIf(next);
    }
    const Next next = Verify();
    if (next != Next::kGoOn) return EndIf(next);
    // The line reset happens only after a full verify, just before the end command with the
    // RunAfterEnd value.
    if (transport_.line != nullptr) transport_.line->reset_after_run(slot_.Handle);
    End(true);
    return true;
  }

 private:
  std::string Path() const { return std::string(SlotPath(slot_)); }
  void SetProgress(std::int32_t percent) { state_.progress[index_].store(percent); }
  std::uint32_t CodeFlashSize() const { return state_.current_chip->CodeFlashSize; }

  // kCleanUp returns false with no end command; kEndWithZero sends end with 0, which also keeps
  // CmdEnd from driving the adapter lamp.
  bool EndIf(Next next) {
    if (next == Next::kEndWithZero) End(false);
    return false;
  }

  void End(bool success) {
    std::this_thread::sleep_for(kBeforeEnd);
    // Only the low byte of RunAfterEnd travels; a failed run always sends 0.
    CmdEnd(slot_, success ? static_cast<std::uint8_t>(state_.options.RunAfterEnd & kLowByte) : 0);
  }

  // USB devices are opened here; a serial port is normally left open by the
  // device poll, and is opened here only when it is not.
  bool Open() {
    // The open handle is reused only when the transport asks for that and the handle came from
    // this same transport; a handle opened through another interface is opened again.
    if (transport_.run_keeps_open_handle && slot_.Handle != kClosedHandle && slot_.HandleTransport == &transport_) {
      return true;
    }
    if (OpenDevice(slot_)) return true;
    SendMessage(MessageKind::Error, MessageId::OpenDeviceFailed);
    return false;
  }

  bool Identify() {
    if (CmdIdentify(slot_, slot_.ChipType, slot_.SeriesCode)) return true;
    SendMessage(MessageKind::Error, MessageId::DeviceNotRecognized, Path().c_str());
    return false;
  }

  // Some families come in several flash sizes under one table row.
  void AdjustChipToReport() {
    ChipDescriptor& chip = *state_.current_chip;
    // Rewrites the shared chip descriptor in place, so the adjusted sizes stay in current_chip for
    // later readers, including the oversize check in LoadImage.
    chip.CodeFlashSize = quirks::CodeFlashSizeOf(slot_.SeriesCode, slot_.ChipType, chip.CodeFlashSize);
    chip.DataFlashSize = quirks::DataFlashSizeOf(slot_.SeriesCode, slot_.ChipType, chip.DataFlashSize);
  }

  bool ReadConfig() {
    if (CmdReadConfigIntoSlot(slot_)) return true;
    SendMessage(MessageKind::Error, MessageId::ReadConfigFailed);
    return false;
  }

  // A verify-only run reads the flash of a protected chip as well.
  bool ProtectionAllows() {
    // Passes when the series does not check protection, when the code flash is free, or for
    // verify-only runs; otherwise the message names read protection when it is on, else write
    // protection.
    if (!quirks::ChecksProtectionBeforeProgramming(slot_.SeriesCode) || CodeIsFree(slot_) || verify_only_) {
      return true;
    }
    SendMessage(MessageKind::Error,
                ReadProtectionOn(slot_) ? MessageId::ReadProtectEnabled : MessageId::WriteProtectEnabled);
    return false;
  }

  // What the items as read say about the bootloader's entry and the image's
  // first bytes, before the configuration computation rewrites them.
  void NoteBootEntry() {
    entered_by_pins_ = (slot_.CfgItem02[0] & quirks::kBootByPinsBit) != 0;
    if (quirks::ReportsBootFromUserArea(slot_.SeriesCode) && !entered_by_pins_) {
      SendMessage(MessageKind::Error, MessageId::BootFromUserArea);
    }
    // A clear bit means the first bytes are free; only then may GuardFirstBytes put the jump in
    // their place.
    first_bytes_free_ = (slot_.CfgItem04[1] & quirks::kFirstBytesFreeBit) == 0;
  }

  void SendVersionAndUid() {
    SendBootVersion(slot_);
    const auto& u = slot_.ChipUid;
    SendMessage(MessageKind::Info, MessageId::ChipUid, unsigned{u[0]}, unsigned{u[1]}, unsigned{u[2]},
                unsigned{u[3]}, unsigned{u[4]}, unsigned{u[5]}, unsigned{u[6]}, unsigned{u[7]});
  }

  bool LoadImage() {
    if (!LoadRunImage(user_file_, binary_flag_, 0, image_, image_length_)) {
      SendMessage(MessageKind::Error, MessageId::UserFileInvalid);
      return false;
    }
    if (image_length_ > CodeFlashSize()) {
      SendMessage(MessageKind::Error, MessageId::UserFileOversize);
      return false;
    }
    return true;
  }

  // Keeps the image's first bytes and, for chips that start their
  // bootloader from there, puts the jump in their place until the end.
  void GuardFirstBytes() {
    std::copy_n(image_.begin(), std::min(kSavedFirstBytes, image_.size()), saved_first_bytes_.begin());
    // Guarding also needs at least eight image bytes, so the saved copy written back later is
    // complete.
    guard_first_bytes_ = first_bytes_free_ && quirks::GuardsFirstBytes(slot_.SeriesCode, slot_.ChipType) &&
                         image_length_ >= kSavedFirstBytes;
    // Programming and verification both use the image with the jump in place; Verify restores the
    // saved bytes only after every chunk matched.
    if (guard_first_bytes_) std::copy(kBootJump.begin(), kBootJump.end(), image_.begin());
  }

  bool Configure() {
    // Chooses by the series code stored in the options, not the one the chip reported, whether and
    // where the configuration is computed.
    const SeriesCode series = StoredSeriesCode(state_.options);
    if (!quirks::ComputesConfiguration(series)) return true;
    const ConfigResult result = ComputeConfig(slot_);
    if (!result.ok) return false;
    if (quirks::KeepsConfigInImage(series, state_.options.ChipType)) {
      for (std::size_t i = 0; i < kImageConfigBytes; ++i) {
        // Byte i+1 of the computed word goes to 0x15+i: for 0x11223344, byte 0x15 gets 0x33, 0x16
        // gets 0x22 and 0x17 gets 0x11.
        image_[kImageConfigAt + i] = static_cast<std::uint8_t>(result.value >> (kByteShift * (i + 1)));
      }
    }
    return true;
  }

  // Writes the computed items and reads them back.
  bool WriteConfig() {
    std::this_thread::sleep_for(kBeforeConfigWrite);
    // entered_by_pins_ from NoteBootEntry feeds this decision, which is why the items are noted
    // before they are rewritten.
    if (verify_only_ || quirks::LeavesConfigUnwritten(slot_.SeriesCode, entered_by_pins_,
                                                      StoredSeriesCode(state_.options), state_.options.ChipType)) {
      return true;
    }
    const ConfigItems written = ItemsOf(slot_);
    if (!WriteItems(slot_, written)) {
      SendMessage(MessageKind::Error, MessageId::SetConfigFailed);
      return false;
    }
    std::this_thread::sleep_for(kAfterConfigWrite);
    ConfigItems read;
    if (!ReadItems(slot_, read)) {
      SendMessage(MessageKind::Error, MessageId::ReadConfigFailed2);
      return false;
    }
    // The run goes on only when the read-back items match what was written, as ConfigMatches
    // judges for this series and chip type.
    return ConfigMatches(slot_.SeriesCode, slot_.ChipType, written, read);
  }

  // A chip that refuses the rate keeps talking at the port's present rate,
  // and so does the run. A rate of 0 asks for nothing.
  void SwitchDownloadBaud() {
    const IspOptions& options = state_.options;
    const std::uint32_t baud = options.SerialDownloadBaud;
    const LineControl* line = transport_.line;
    if (line == nullptr || baud == 0 ||
        !quirks::SwitchesDownloadBaud(StoredSeriesCode(options), options.ChipType)) {
      return;
    }
    // The port's own rate changes only after the chip has accepted the new one, so both ends keep
    // the same rate.
    if (CmdSetBaud(slot_, baud)) {
      SendMessage(MessageKind::Info, MessageId::DownloadBaudSet);
      line->set_rate(slot_.Handle, baud);
      return;
    }
    SendMessage(MessageKind::Info, MessageId::DownloadBaudKept, unsigned{line->present_rate(slot_.Handle)});
  }

  // For a 64-byte transfer block a chunk is 56 bytes, unless kMaxProgramChunk is smaller; a block
  // of 8 or less gives 1-byte chunks, so the loops always advance.
  std::uint32_t ChunkSize() const {
    const std::uint32_t block = state_.transfer_block_size;
    return block > kChunkReserve ? std::min(block - kChunkReserve, kMaxProgramChunk) : 1;
  }

  std::int32_t Progress(std::uint32_t offset, std::uint64_t divisor) const {
    // Widened to 64 bits before scaling so offset * 10000 does not wrap; for example offset 3000
    // of a 6000-byte image with divisor 200 gives 5000 / 200 = 25.
    return static_cast<std::int32_t>(std::uint64_t{offset} * kProgressScale / image_length_ / divisor);
  }

  Next EraseAndProgram() {
    SendMessage(MessageKind::Info, MessageId::Erasing);
    const std::uint32_t kilobytes =
        EraseKilobytes(image_length_, CodeFlashSize(), state_.options.EraseWholeFlash != 0);
    SendMessage(MessageKind::Info, MessageId::EraseLength, static_cast<int>(kilobytes));
    if (!CmdEraseCode(slot_, kilobytes)) {
      SendMessage(MessageKind::Error, MessageId::FailureSuffix);
      return Next::kEndWithZero;
    }
    SendMessage(MessageKind::Suffix, MessageId::CompleteSuffix);

    SendMessage(MessageKind::Info, MessageId::Programming);
    const std::uint32_t chunk = ChunkSize();
    // The last chunk is shortened: a 1000-byte image in 56-byte chunks sends 17 full chunks and a
    // final one of 48.
    for (std::uint32_t offset = 0; offset < image_length_; offset += chunk) {
      SetProgress(Progress(offset, kHalfPassDivisor));
      const std::uint32_t n = std::min(chunk, image_length_ - offset);
      if (!CmdProgram(slot_, offset, n, image_.data() + offset)) {
        SendMessage(MessageKind::Error, MessageId::ChunkFailed);
        // A failed chunk ends the pass without any end command.
        return Next::kCleanUp;
      }
    }
    // Families with this quirk take a zero-length program request at the image's end; its failure
    // ends the run with end 0.
    if (quirks::EndsProgramWithEmptyRequest(StoredSeriesCode(state_.options), state_.options.ChipType) &&
        !CmdProgram(slot_, image_length_, 0, nullptr)) {
      return Next::kEndWithZero;
    }
    SetProgress(kProgrammed);
    SendMessage(MessageKind::Suffix, MessageId::CompleteSuffix);
    return Next::kGoOn;
  }

  Next Verify() {
    SendMessage(MessageKind::Info, MessageId::Verifying);
    if (verify_only_) SetProgress(0);
    // A second key exchange comes before verification and derives slot.ScrambleKey again before
    // the verify payloads are scrambled.
    if (!CmdExchangeKey(slot_)) return Next::kCleanUp;
    const std::uint32_t chunk = ChunkSize();
    for (std::uint32_t offset = 0; offset < image_length_; offset += chunk) {
      // A verify-only run climbs from 0 to 100; after programming, half-scale progress is added to
      // 50, so a verify halfway through reads 75.
      SetProgress(verify_only_ ? Progress(offset, kWholePassDivisor) : Progress(offset, kHalfPassDivisor) + kProgrammed);
      const std::uint32_t n = std::min(chunk, image_length_ - offset);
      if (!CmdVerify(slot_, offset, n, image_.data() + offset)) {
        SendMessage(MessageKind::Error, MessageId::ChunkFailed);
        return Next::kCleanUp;
      }
    }
    SetProgress(kVerified);
    SendMessage(MessageKind::Suffix, MessageId::VerifyComplete);
    // The original eight first bytes go back over the jump only after a full verify, and only when
    // this run programmed the flash.
    if (!verify_only_ && guard_first_bytes_ &&
        !CmdProgram(slot_, 0, kSavedFirstBytes, saved_first_bytes_.data())) {
      SendMessage(MessageKind::Error, MessageId::ChunkFailed);
      return Next::kEndWithZero;
    }
    return Next::kGoOn;
  }

  IspLibraryState& state_;
  const Transport& transport_;
  const std::uint32_t index_;
  IspDeviceSlot& slot_;
  const std::span<const std::uint8_t> user_file_;
  const std::uint32_t binary_flag_;
  const bool verify_only_;

  std::vector<std::uint8_t> image_;
  std::uint32_t image_length_ = 0;
  std::array<std::uint8_t, kSavedFirstBytes> saved_first_bytes_{};
  bool entered_by_pins_ = false;
  bool first_bytes_free_ = false;
  bool guard_first_bytes_ = false;
};

// Checks run in this order: chip loaded, index valid, image given, image not empty. port_primed is
// cleared before any check, and progress is reset to 0 only when the index has a slot.
std::int32_t ProgramB(std::uint32_t index, const std::uint8_t* image, std::uint32_t length, std::uint32_t isBinary) {
  IspLibraryState& state = IspState();
  state.port_primed = false;
  IspDeviceSlot* slot = SlotAt(index);
  if (slot != nullptr) state.progress[index].store(0);
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::LoadChipConfigFailed);
    return 0;
  }
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex2);
    return 0;
  }
  if (image == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidUserFileName);
    return 0;
  }
  // No image byte: the run would erase (the whole flash with
  // EraseWholeFlash) and report success. Refused before the device is asked
  // anything, over every interface.
  if (UserImageIsEmpty(std::span(image, length), isBinary)) {
    SendMessage(MessageKind::Error, MessageId::UserFileInvalid);
    return 0;
  }
  const Transport& transport = CurrentTransport();
  // A transport with its own run gets the raw arguments, and its result is returned as it is.
  if (transport.program_run != nullptr) return transport.program_run(index, image, length, isBinary);
  // On an exception the run has cleaned up on its way out.
  FlashRun run(index, *slot, std::span(image, length), isBinary);
  return run.Run() ? 1 : 0;
}

// Makes the same checks first, with messages of its own, then runs ProgramB with verify_only set
// and clears the flag again when ProgramB returns.
std::int32_t VerifyB(std::uint32_t index, const std::uint8_t* image, std::uint32_t length, std::uint32_t isBinary) {
  IspLibraryState& state = IspState();
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidConfig);
    return 0;
  }
  if (SlotAt(index) == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex4);
    return 0;
  }
  if (image == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidUserFileBuffer);
    return 0;
  }
  state.verify_only.store(true);
  const std::int32_t result = ProgramB(index, image, length, isBinary);
  state.verify_only.store(false);
  return result;
}

std::int32_t IspEnd(std::uint32_t index, std::uint32_t value) {
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidDeviceIndex3);
    return 0;
  }
  // A device left open stays open; one opened here is closed again.
  DeviceForCall device(*slot);
  if (!device.Open()) return 0;
  // Only the low byte of value travels as the end command's payload.
  return CmdEnd(*slot, static_cast<std::uint8_t>(value & kLowByte)) ? 1 : 0;
}

}  // namespace

void SendBootVersion(const IspDeviceSlot& slot) {
  const auto& v = slot.BootVersion;
  // Families that name their version by type print the chip type as a letter followed by version
  // bytes 1 to 3; byte 0 is left out.
  if (quirks::NamesBootVersionByType(slot.SeriesCode, slot.ChipType)) {
    // Types above 0x7E are not printable ASCII and show as '?'.
    const int letter = slot.ChipType <= kLastAsciiLetter ? slot.ChipType : kUnprintableType;
    SendMessage(MessageKind::Info, MessageId::BootVersionByType, letter, unsigned{v[1]}, unsigned{v[2]},
                unsigned{v[3]});
  } else {
    SendMessage(MessageKind::Info, MessageId::BootVersion, unsigned{v[0]}, unsigned{v[1]}, unsigned{v[2]},
                unsigned{v[3]});
  }
}

bool IdentifyAndReadConfig(IspDeviceSlot& slot, MessageId not_identified) {
  // The path is copied first so the failure message can carry it.
  const std::string path(SlotPath(slot));
  if (!CmdIdentify(slot, slot.ChipType, slot.SeriesCode)) {
    SendMessage(MessageKind::Error, not_identified, path.c_str());
    return false;
  }
  // The reported series must equal the stored one; the chip type appears in the message but is not
  // compared here.
  if (slot.SeriesCode != StoredSeriesCode(IspState().options)) {
    SendMessage(MessageKind::Error, MessageId::McuTypeMismatch, unsigned{Raw(slot.SeriesCode)},
                unsigned{slot.ChipType});
    return false;
  }
  if (!CmdReadConfigIntoSlot(slot)) {
    SendMessage(MessageKind::Error, MessageId::ReadConfigFailed);
    return false;
  }
  return true;
}

std::uint32_t EraseKilobytes(std::uint32_t image_length, std::uint32_t code_flash_size, bool erase_whole) {
  constexpr std::uint64_t kRoundUp = kKilobyte - 1;
  // Computed in 64 bits so adding 1023 cannot wrap. An image of 10000 bytes gives 11023, above
  // 8191, so 10 KB; one of 5000 gives 6023, so 8 KB; a whole flash of 65536 gives 64 KB, and a
  // whole flash of 8 KB or less gives 8.
  const std::uint64_t length = erase_whole ? code_flash_size : std::uint64_t{image_length} + kRoundUp;
  return length > kSmallEraseLimit ? static_cast<std::uint32_t>(length / kKilobyte) : kSmallEraseKilobytes;
}

}  // namespace trelvi

// Each export holds the busy state for its whole length: USB arrival and
// removal handling waits for its end.
extern "C" TRELVI_ISP_API int32_t Trelvi_FlashProgramB(uint32_t index, const uint8_t* image, uint32_t length,
                                                       uint32_t isBinary, uint32_t /*extra1*/,
                                                       uint32_t /*extra2*/, uint32_t /*extra3*/) {
  // A throw anywhere in the run returns 0; BusyScope is built inside the guard, so it is released
  // on that path as well.
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::ProgramB(index, image, length, isBinary);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_FlashVerifyB(uint32_t index, const uint8_t* image, uint32_t length,
                                                      uint32_t isBinary, uint32_t /*extra1*/,
                                                      uint32_t /*extra2*/, uint32_t /*extra3*/) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::VerifyB(index, image, length, isBinary);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_IspEnd(uint32_t index, uint32_t value) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::IspEnd(index, value);
  });
}
