#include "isp/core/messages.h"

#include <array>
#include <cstddef>

namespace trelvi {

namespace {

constexpr std::size_t kMessageCount = static_cast<std::size_t>(MessageId::Count);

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
}};

constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
  }
  return true;
}
static_assert(InIdOrder(), "every message sits at the position of its id");

}  // namespace

const MessageText& MessageTextOf(MessageId id) { return kMessages[static_cast<std::size_t>(id)]; }

const MessageText* MessageTable() { return kMessages.data(); }

}  // namespace trelvi
