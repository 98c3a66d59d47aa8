/*
 * Turns an uploaded user file into the scratch image of a programming run for the chip selected in
 * IspState(). The padding byte follows that chip's quirks, and HEX converter faults are reported
 * as the library's error messages.
 */
#include "isp/core/user_image.h"

#include <new>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"

namespace trelvi {

namespace {

constexpr std::uint8_t kErasedPadding = 0xFF;
constexpr std::uint8_t kZeroPadding = 0x00;
constexpr std::size_t kImageScale = 10;

MessageId MessageOf(HexFault fault) {
  switch (fault) {
    case HexFault::kChecksum: return MessageId::HexChecksumError;
    case HexFault::kDataType: return MessageId::HexDataTypeError;
    case HexFault::kLength: return MessageId::HexLengthError;
    case HexFault::kCharacter: return MessageId::HexCharacterError;
    // kRecordSize, like any value outside these cases, leaves the switch and takes the record-size
    // message below.
    case HexFault::kRecordSize: break;
  }
  return MessageId::HexRecordSizeError;
}

}  // namespace

std::uint8_t ImagePaddingByte() {
  const ChipDescriptor* chip = IspState().current_chip;
  // With no chip selected the image is padded with 0xFF.
  if (chip != nullptr && quirks::PadsImageWithZeros(chip->SeriesCode, chip->ChipType)) return kZeroPadding;
  return kErasedPadding;
}

void ReportHexFault(HexFault fault) { SendMessage(MessageKind::Error, MessageOf(fault)); }

bool LoadRunImage(std::span<const std::uint8_t> user_file, std::uint32_t binary_flag, std::size_t spare,
                  std::vector<std::uint8_t>& image, std::uint32_t& length) {
  // Needs a selected chip, since current_chip is read without a null check.
  const std::uint32_t flash = IspState().current_chip->CodeFlashSize;
  length = flash;
  try {
    // Widening to size_t before scaling keeps large flash sizes from wrapping: a 65536-byte flash
    // with spare 16 gives 655376 zeroed bytes.
    image.assign(std::size_t{flash} * kImageScale + spare, 0);
    return LoadUserImage(user_file, binary_flag, ImagePaddingByte(), image, length, ReportHexFault) != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace trelvi
