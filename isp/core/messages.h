// Every message text of the library, English and Chinese, in one table
// (messages.cpp). Texts are printf formats; the Chinese ones are written in
// UTF-8 and leave the library as code page 936 converted to UTF-16.
#pragma once

#include <cstdint>

namespace trelvi {

// One id per English/Chinese pair. Append new ids at the end, and the pair at
// the same position in the table.
enum class MessageId : std::uint16_t {
  InvalidParameterSetIspOption,
  InvalidInterfaceSetIspOption,  // %d: the interface type
  InvalidConfig,
  InvalidParameterGetIspOption,
  InvalidDeviceIndex3,
  HexChecksumError,
  HexDataTypeError,
  HexLengthError,
  HexCharacterError,   // a pair of characters that is not hexadecimal
  HexRecordSizeError,  // a record longer than the converter takes
  UsbOpenFailed,
  SerialOpenFailed,  // %d: the system error code, %s: the path
  EnterBootFailed,
  ChipNeedsRepower,
  CheckChipFailed,      // identify by an operation
  CheckChipFailedEnum,  // identify by the enumeration
  ChipVariant,          // %02X %02X: series code, chip type
  DeviceModel,          // %02X %02X: series code, chip type
  DeviceFlashSize,      // %u: kilobytes
  Count
};

struct MessageText {
  MessageId id;
  const char* english;
  const char* chinese;  // UTF-8
};

// The pair of `id`.
const MessageText& MessageTextOf(MessageId id);

// The whole table, in id order.
const MessageText* MessageTable();

}  // namespace trelvi
