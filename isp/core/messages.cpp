/*
 * Holds the one table of message texts and lets the rest of the library reach an entry by its
 * MessageId. Each entry pairs an English and a Chinese printf format, and the entry's position
 * must equal its id's value. A compile-time check enforces that order, so looking up a text is a
 * plain index into the array. MessageTextOf returns one entry, and MessageTable exposes the whole
 * array, whose length is MessageId::Count.
 */
#include "isp/core/messages.h"

#include <array>
#include <cstddef>

namespace trelvi {

namespace {

// Count is the last enumerator, so its value equals the number of real ids before it. Every id
// appended ahead of it grows the table size on its own, and the table then needs one more entry.
constexpr std::size_t kMessageCount = static_cast<std::size_t>(MessageId::Count);

// Being constexpr, the table lives for the whole program, and its text pointers refer to string
// literals. References from MessageTextOf and the pointer from MessageTable therefore never
// dangle. If an entry is missing at the end, the array fills that slot with id 0 and null texts,
// and the order check below rejects it. An extra entry is a compile error already.
constexpr std::array<MessageText, kMessageCount> kMessages = {{
    {MessageId::InvalidParameterSetIspOption, "Invalid parameter@SetIspOption", "无效参数@SetIspOption"},
    {MessageId::InvalidInterfaceSetIspOption, "Invalid interface(%d)@SetIspOption", "无效接口(%d)@SetIspOption"},
    {MessageId::InvalidConfig, "Invalid config", "无效配置"},
    {MessageId::InvalidParameterGetIspOption, "Invalid parameter@GetIspOption", "无效参数@GetIspOption"},
    {MessageId::InvalidDeviceIndex3, "Invalid device index.", "无效设备序号#3"},
    {MessageId::HexChecksumError, "Hex file checksum err@HexToBin.", "HEX文件校验和有错@HexToBin "},
    {MessageId::HexDataTypeError, "Hex file data type err@HexToBin.", "HEX文件无效标志@HexToBin "},
    {MessageId::HexLengthError, "Hex file length err@HexToBin.", "HEX文件长度错误@HexToBin "},
    {MessageId::HexCharacterError, "Hex file character err@HexToBin.", "HEX文件字符无效@HexToBin "},
    {MessageId::HexRecordSizeError, "Hex file record size err@HexToBin.", "HEX文件记录过长@HexToBin "},
    {MessageId::UsbOpenFailed, "Faile to Open USBDevice!", "打开USB设备失败!"},
    {MessageId::SerialOpenFailed, "Faile to Open SerialPort(Err:%d Dev:%s!", "打开串口失败(Err:%d Dev:%s)!"},
    {MessageId::EnterBootFailed, "Failed to EnterBrixBootMode", "EnterBrixBootMode调用失败"},
    {MessageId::ChipNeedsRepower, "The chip needs to re powered", "设备需要重新上电"},
    {MessageId::CheckChipFailed, "Fail to check chip(Error #1)", "芯片识别失败(错误标志#1)"},
    {MessageId::CheckChipFailedEnum, "Fail to check chip(Err #1)", "芯片识别失败(Err #1)"},
    {MessageId::ChipVariant, "Chip variant: T%02X-%02X", "芯片变型: T%02X-%02X"},
    {MessageId::DeviceModel, "Device model: T%02X-%02X", "设备型号: T%02X-%02X"},
    {MessageId::DeviceFlashSize, "Flash size: %uK", "闪存容量: %uK"},
    {MessageId::LoadChipConfigFailed, "LoadChipCfg failure.", "加载配置文件失败"},
    {MessageId::OpenDeviceFailed, "LoadChipCfg failure.", "打开设备失败"},
    {MessageId::InvalidDeviceIndex2, "Invalid device index.", "无效设备序号#2"},
    {MessageId::InvalidDeviceIndex4, "Invalid device index", "无效设备序号#4"},
    {MessageId::InvalidUserFileName, "Invalid user file name", "无效下载文件"},
    {MessageId::InvalidUserFileBuffer, "Invalid user file buffer", "无效用户数据缓冲区"},
    {MessageId::DeviceNotRecognized, "Device not recognized by %s[1]", "无法识别[#1]"},
    {MessageId::ReadConfigFailed, "Read config failure.", "读配置失败"},
    {MessageId::ReadProtectEnabled, "Read-Protect is enabled,Please disable code-protect first!", "读保护已使能,请先解除代码保护!"},
    {MessageId::WriteProtectEnabled, "Write-Protect is enabled,Please disable code-protect first!", "写保护已使能,请先解除代码保护!"},
    {MessageId::BootFromUserArea, "Jump to BOOT from the user area,configuration bits cannot be modified!", "从用户区跳转BOOT,配置位禁止修改!"},
    {MessageId::BootVersion, "BTVER:%X%X.%X%X", "BTVER:%X%X.%X%X"},
    {MessageId::BootVersionByType, "BTVER:%c%X.%X%X", "BTVER:%c%X.%X%X"},
    {MessageId::ChipUid, "UID:%X-%X-%X-%X-%X-%X-%X-%X", "UID:%X-%X-%X-%X-%X-%X-%X-%X"},
    {MessageId::UserFileInvalid, "Userfile is invalid or too large.", "用户目标文件名无效或文件过大"},
    {MessageId::UserFileOversize, "The User File is over-size!", "用户文件过大!"},
    {MessageId::SetConfigFailed, "Set config bit failure.", "写配置位失败"},
    {MessageId::ReadConfigFailed2, "Read config failure#2.", "读配置失败#2"},
    {MessageId::DownloadBaudSet, "Succ to se t Dl_Baud", "设置串口下载波特率成功"},
    {MessageId::DownloadBaudKept, "Dl_Baud refused, staying at %u", "下载波特率未被接受,保持%u"},
    {MessageId::Erasing, "Erasing...", "擦除中..."},
    {MessageId::EraseLength, "Erasing Len: %dK", "擦除长度: %dK"},
    {MessageId::CompleteSuffix, " complete", "完成"},
    {MessageId::FailureSuffix, " failure", "失败"},
    {MessageId::Programming, "Programing...", "编程中..."},
    {MessageId::ChunkFailed, "Failure", "失败"},
    {MessageId::Verifying, "Verifying...", "校验中..."},
    {MessageId::VerifyComplete, "complete", "完成"},
    {MessageId::VerifyBitError1, "The verify bit is error#1! (%02x,%02x:%02x,%02x)", "校验位出错#1! (%02x,%02x:%02x,%02x)"},
    {MessageId::VerifyBitError2, "The verify bit is error#2! (%02x,%02x:%02x,%02x)", "校验位出错#2! (%02x,%02x:%02x,%02x)"},
    {MessageId::VerifyBitError3, "The verify bit is error#3! (%02x,%02x,%02x,%02x:%02x,%02x,%02x,%02x)", "校验位出错#3! (%02x,%02x,%02x,%02x:%02x,%02x,%02x,%02x)"},
    {MessageId::VerifyBitError3Pair, "The verify bit is error#3! (%02x,%02x:%02x,%02x)", "校验位出错#3! (%02x,%02x:%02x,%02x)"},
    {MessageId::VerifyWordError, "The verify bit is error! (%08x:%08x)", "校验位出错! (%08x:%08x)"},
    {MessageId::VerifyWord24Error, "The verify bit is error! (%06x:%06x)", "校验位出错! (%06x:%06x)"},
    {MessageId::ConfigBitError, "The config bit is error! (%02x:%02x)", "配置位出错! (%02x:%02x)"},
    {MessageId::FailToIdentify, "Fail to identfy %s", "无法识别#7"},
    {MessageId::FunctionInvalidForChip, "This function is invalid for curren chip!.", "当前系列芯片不支持该功能!"},
    {MessageId::FailToDistinguishChip, "Fail to distinguish chip!", "无法识别#8"},
    {MessageId::RemoveProtectReadFailed1, "Read config failure.", "解除读保护时,读配置位失败#1"},
    {MessageId::RemoveProtectWriteFailed, "Set config bit failure.", "解除读保护时,写配置位失败"},
    {MessageId::RemoveProtectReadFailed2, "Read config failure.", "解除读保护时,读配置位失败#2"},
    {MessageId::VerifyCfgBitVal1, "Verify CfgBitVal failure#1.", "配置位校验失败#1!"},
    {MessageId::VerifyCfgBitVal2, "Verify CfgBitVal failure#2.", "配置位校验失败#2!"},
    {MessageId::VerifyCfgBitVal3, "Verify CfgBitVal failure#3.", "配置位校验失败#3!"},
    {MessageId::InvalidDeviceIndexInfo, "Invalid device index", "无效设备序号"},
    {MessageId::DeviceNotRecognized6, "Device not recognized by %s[#6]", "无法识别[#6]"},
    {MessageId::ReadConfigFailedAgain, "Read config failure#2.", "读配置失败#3"},
    {MessageId::VerifyCfgBitVal, "Verify CfgBitVal failure.", "配置位校验失败!"},
    {MessageId::EraseFailed, "Failed to erase!", "擦除失败!"},
    {MessageId::NetSetMcuAddressFailed, "Set isp mcu IP failure", "设置下载设备IP失败"},
    {MessageId::NetSetMcuAddress, "Set isp mcu IP:%s", "设置下载设备IP地址为:%s"},
    {MessageId::NetWaitTimeout, "Wait isp dev timeout", "等待设备ISP接入超时"},
    {MessageId::NetNotIdentified, "Not indentify", "无法识别"},
    {MessageId::NetUserFileInvalid, "Userfile is invalid.", "用户目标文件名无效或文件不存在"},
    {MessageId::McuTypeMismatch, "MCU type not match(%X,%X).", "MCU type mismatch(%X-%X)"},
    {MessageId::NetVerifying, "Verifying...", "校验中#2..."},
    {MessageId::NetDiscoveryTick, ".", "."},
    {MessageId::InvalidConfigLocal, "Invalid config", "无效配置文件"},
    {MessageId::InvalidDeviceIndex6, "Invalid device index", "无效设备序号#6"},
    {MessageId::InvalidDeviceIndex7, "Invalid device index", "无效设备序号#7"},
    {MessageId::InvalidDeviceIndexNet, "Invalid device index", "无效设备序号"},
    {MessageId::DeviceNotRecognized2, "Device not recognized by %s[#2]", "无法识别[#2]"},
    {MessageId::DeviceNotRecognized3, "Device not recognized by %s[#3]", "无法识别[#3]"},
    {MessageId::EraseDataFlashFailed, "Erase dataflash failure.", "擦除DataFlash失败"},
    {MessageId::ProgramDataFlashFailed, "program dataflash failure.", "编程DataFlash失败"},
    {MessageId::PowerAgainNeeded, "Uncompleted option,please turn off device and try again!", "无法完成的操作，请重新上电!"},
    {MessageId::ReadDataFlashFailed, "Read dataflash failure.", "读DataFlash失败"},
    {MessageId::ReadDataFlashFailedNet, "Read dataflash failure.", "读Dataflash失败"},
    {MessageId::InvalidDataFlashAddress, "Invalid data flash address(0x%X)@%s", "无效DataFlash地址(0x%X)@%s"},
    {MessageId::InvalidDataFlashLength, "Invalid data flash length(%u)@%s", "无效DataFlash长度(%u)@%s"},
}};

// Walks every entry at compile time and compares the id stored in it with its index. For example,
// InvalidConfig is the third enumerator (value 2), so kMessages[2].id must be InvalidConfig. If a
// pair is inserted in the middle of the table but not at the same place in the enum, every entry
// after it sits one position off, and the first mismatch returns false.
constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
  }
  return true;
}
// Turns a misplaced or missing entry into a build failure. This keeps the direct indexing in
// MessageTextOf correct without any search at run time.
static_assert(InIdOrder(), "every message sits at the position of its id");

}  // namespace

// Indexes by the id's numeric value, which the order check makes correct for every id below Count.
// Callers must pass a real message id, not Count itself or a value cast from outside the enum,
// because only those indexes fall inside the table.
const MessageText& MessageTextOf(MessageId id) { return kMessages[static_cast<std::size_t>(id)]; }

// Returns the first entry of the array. Its MessageId::Count entries are in id order, so a caller
// can index it by an id's value exactly as MessageTextOf does.
const MessageText* MessageTable() { return kMessages.data(); }

}  // namespace trelvi
