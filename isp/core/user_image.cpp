#include "isp/core/user_image.h"

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"

namespace trelvi {

namespace {

constexpr std::uint8_t kErasedPadding = 0xFF;
constexpr std::uint8_t kZeroPadding = 0x00;

MessageId MessageOf(HexFault fault) {
  switch (fault) {
    case HexFault::kChecksum: return MessageId::HexChecksumError;
    case HexFault::kDataType: return MessageId::HexDataTypeError;
    case HexFault::kLength: return MessageId::HexLengthError;
    case HexFault::kCharacter: return MessageId::HexCharacterError;
    case HexFault::kRecordSize: break;
  }
  return MessageId::HexRecordSizeError;
}

}  // namespace

std::uint8_t ImagePaddingByte() {
  const ChipDescriptor* chip = IspState().current_chip;
  if (chip != nullptr && quirks::PadsImageWithZeros(chip->SeriesCode, chip->ChipType)) return kZeroPadding;
  return kErasedPadding;
}

void ReportHexFault(HexFault fault) { SendMessage(MessageKind::Error, MessageOf(fault)); }

}  // namespace trelvi
