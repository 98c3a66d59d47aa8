// The programming run over the network, handed over from
// Trelvi_FlashProgramB (and Trelvi_FlashVerifyB) after their refusals:
// image, connection, identify, configuration read, key, erase and program
// (unless verifying only), key, verify, end frame, disconnect. It writes no
// configuration to the chip and leaves the device's progress at 0.
#include <algorithm>
#include <span>
#include <vector>

#include "isp/core/chip_quirks.h"
#include "isp/core/config_bits.h"
#include "isp/core/flash_program.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/net_link.h"
#include "isp/core/network_transport.h"
#include "isp/core/user_image.h"

namespace trelvi {

namespace {

constexpr std::size_t kImageSpare = 16;  // the scratch image's room beyond ten times the code flash
constexpr std::uint32_t kChunkReserve = 8;  // a chunk is TransferBlockSize - 8 bytes
constexpr std::uint32_t kKilobyte = 1024;
constexpr std::uint32_t kSmallestErase = 8;  // kilobytes
// Series 0x10 chips keeping their word in the image: bytes 1..3 of the word
// go to image bytes 0x15..0x17.
constexpr std::size_t kImageConfigAt = 0x15;
constexpr std::size_t kImageConfigBytes = 3;
constexpr unsigned kByteShift = 8;

// How a pass ends: on, to the end frame, or straight to the disconnect.
enum class Next { kGoOn, kEnd, kDisconnect };

class NetRun {
 public:
  NetRun(IspDeviceSlot& slot, std::span<const std::uint8_t> user_file, std::uint32_t binary_flag)
      : state_(IspState()), slot_(slot), user_file_(user_file), binary_flag_(binary_flag),
        verify_only_(state_.verify_only.load()) {}
  ~NetRun() { state_.verify_only.store(false); }
  NetRun(const NetRun&) = delete;
  NetRun& operator=(const NetRun&) = delete;

  bool Run() {
    if (!LoadImage()) return false;
    const NetSession session(slot_);
    if (!NetConnect(slot_) || !IdentifyAndReadConfig(slot_, MessageId::NetNotIdentified)) return false;
    KeepConfigInImage();
    if (!CmdExchangeKey(slot_)) return false;
    Next next = verify_only_ ? Next::kGoOn : EraseAndProgram();
    if (next == Next::kGoOn) next = Verify();
    if (next == Next::kDisconnect) return false;
    NetSendEnd(slot_, state_.options.RunAfterEnd);
    return next == Next::kGoOn;
  }

 private:
  std::uint32_t CodeFlashSize() const { return state_.current_chip->CodeFlashSize; }

  bool LoadImage() {
    if (LoadRunImage(user_file_, binary_flag_, kImageSpare, image_, image_length_)) return true;
    SendMessage(MessageKind::Error, MessageId::NetUserFileInvalid);
    return false;
  }

  // Series 0x10: the configuration word of the types that keep it in the
  // image. A computation that failed (a verify-only comparison that found a
  // difference, and said so) leaves the image as loaded.
  void KeepConfigInImage() {
    const SeriesCode series = StoredSeriesCode(state_.options);
    if (!quirks::NetworkRunComputesConfig(series)) return;
    const ConfigResult result = ComputeConfig(slot_);
    if (!result.ok || !quirks::KeepsConfigInImage(series, state_.options.ChipType)) return;
    for (std::size_t i = 0; i < kImageConfigBytes; ++i) {
      image_[kImageConfigAt + i] = static_cast<std::uint8_t>(result.value >> (kByteShift * (i + 1)));
    }
  }

  std::uint32_t ChunkSize() const {
    const std::uint32_t block = state_.transfer_block_size;
    return block > kChunkReserve ? std::min(block - kChunkReserve, kMaxProgramChunk) : 1;
  }

  std::uint32_t EraseKilobytes() const {
    if (state_.options.EraseWholeFlash != 0) return CodeFlashSize() / kKilobyte;
    return std::max((image_length_ + kKilobyte - 1) / kKilobyte, kSmallestErase);
  }

  // Program or verify every chunk of the image; false at the first refused.
  template <typename Command>
  bool EveryChunk(Command command) {
    const std::uint32_t chunk = ChunkSize();
    for (std::uint32_t offset = 0; offset < image_length_; offset += chunk) {
      if (!command(slot_, offset, std::min(chunk, image_length_ - offset), image_.data() + offset)) return false;
    }
    return true;
  }

  Next EraseAndProgram() {
    SendMessage(MessageKind::Info, MessageId::Erasing);
    if (!CmdEraseCode(slot_, EraseKilobytes())) {
      SendMessage(MessageKind::Error, MessageId::FailureSuffix);
      return Next::kEnd;
    }
    SendMessage(MessageKind::Suffix, MessageId::CompleteSuffix);
    SendMessage(MessageKind::Info, MessageId::Programming);
    if (!EveryChunk(CmdProgram)) {
      SendMessage(MessageKind::Error, MessageId::FailureSuffix);
      return Next::kEnd;
    }
    SendMessage(MessageKind::Suffix, MessageId::CompleteSuffix);
    return Next::kGoOn;
  }

  Next Verify() {
    SendMessage(MessageKind::Info, MessageId::NetVerifying);
    if (!CmdExchangeKey(slot_)) return Next::kDisconnect;
    if (!EveryChunk(CmdVerify)) {
      SendMessage(MessageKind::Error, MessageId::FailureSuffix);
      return Next::kEnd;
    }
    SendMessage(MessageKind::Suffix, MessageId::CompleteSuffix);
    return Next::kGoOn;
  }

  IspLibraryState& state_;
  IspDeviceSlot& slot_;
  const std::span<const std::uint8_t> user_file_;
  const std::uint32_t binary_flag_;
  const bool verify_only_;
  std::vector<std::uint8_t> image_;
  std::uint32_t image_length_ = 0;
};

}  // namespace

std::int32_t NetProgramRun(std::uint32_t index, const std::uint8_t* image, std::uint32_t length,
                           std::uint32_t binary_flag) {
  IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr || image == nullptr) return 0;  // refused before the hand-over
  NetRun run(*slot, std::span(image, length), binary_flag);
  return run.Run() ? 1 : 0;
}

}  // namespace trelvi
