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
  LoadChipConfigFailed,
  OpenDeviceFailed,
  InvalidDeviceIndex2,
  InvalidDeviceIndex4,
  InvalidUserFileName,
  InvalidUserFileBuffer,
  DeviceNotRecognized,  // %s: the device path
  ReadConfigFailed,
  ReadProtectEnabled,
  WriteProtectEnabled,
  BootFromUserArea,
  BootVersion,  // %X x4: the version bytes
  BootVersionByType,  // %c: the chip type, %X x3: version bytes 1..3
  ChipUid,  // %X x8: the unique ID
  UserFileInvalid,
  UserFileOversize,
  SetConfigFailed,
  ReadConfigFailed2,
  DownloadBaudSet,
  DownloadBaudKept,  // %u: the port's rate
  Erasing,
  EraseLength,  // %d: kilobytes
  CompleteSuffix,
  FailureSuffix,
  Programming,
  ChunkFailed,
  Verifying,
  VerifyComplete,
  VerifyBitError1,  // computed bytes 0, 2 : read bytes 0, 2
  VerifyBitError2,  // computed bytes 0, 2 : read bytes 0, 2
  VerifyBitError3,  // computed item 0x04 : read item 0x04
  VerifyBitError3Pair,  // computed bytes 0, 1 : read bytes 0, 1
  VerifyWordError,  // computed word : read word
  VerifyWord24Error,  // computed word : read word
  ConfigBitError,  // computed : read item 0x02 byte 0
  FailToIdentify,  // %s: the device path
  FunctionInvalidForChip,
  FailToDistinguishChip,
  RemoveProtectReadFailed1,
  RemoveProtectWriteFailed,
  RemoveProtectReadFailed2,
  VerifyCfgBitVal1,
  VerifyCfgBitVal2,
  VerifyCfgBitVal3,
  InvalidDeviceIndexInfo,   // device information
  DeviceNotRecognized6,     // %s: the device path (simulated run)
  ReadConfigFailedAgain,    // simulated run: the read-back
  VerifyCfgBitVal,          // simulated run: the read-back of item 0x04
  EraseFailed,              // simulated run
  NetSetMcuAddressFailed,
  NetSetMcuAddress,  // %s: the address in dotted decimal
  NetWaitTimeout,
  NetNotIdentified,
  NetUserFileInvalid,
  McuTypeMismatch,  // %X %X: the reported series code and chip type
  NetVerifying,
  NetDiscoveryTick,
  InvalidConfigLocal,
  InvalidDeviceIndex6,
  InvalidDeviceIndex7,
  InvalidDeviceIndexNet,
  DeviceNotRecognized2,  // %s: the device path
  DeviceNotRecognized3,  // %s: the device path
  EraseDataFlashFailed,
  ProgramDataFlashFailed,
  PowerAgainNeeded,
  ReadDataFlashFailed,
  ReadDataFlashFailedNet,
  InvalidDataFlashAddress,  // %X: the start address, %s: the export
  InvalidDataFlashLength,   // %u: the length, %s: the export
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
