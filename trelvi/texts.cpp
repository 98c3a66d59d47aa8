/*
 * Holds each TextId's English and Chinese printf format and formats them on request. kTexts is
 * indexed directly by the id's value, and a compile-time check keeps that true. Text picks the
 * format for the language. Say runs that format through vsnprintf with the caller's arguments,
 * which must match the conversions noted beside each TextId.
 */
#include "texts.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace trelvi::cli {

namespace {

struct TextPair {
  TextId id;
  const char* english;
  const char* chinese;
};

// The array is sized by kCount, so a missing entry would be value-initialized with id kNoDevice
// and null strings; that fails InIdOrder, and so does an entry out of order. Each entry gives
// English first, then Chinese.
constexpr std::array<TextPair, static_cast<std::size_t>(TextId::kCount)> kTexts = {{
    {TextId::kNoDevice, "no device answered", "没有设备应答"},
    {TextId::kIndexMissing, "device %u is not in the listing (%u found)", "设备 %u 不在列表中(找到 %u 个)"},
    {TextId::kUidMissing, "no device has the UID %s", "没有 UID 为 %s 的设备"},
    {TextId::kWaiting, "waiting for the device (Ctrl-C stops)...", "等待设备(Ctrl-C 停止)..."},
    {TextId::kWaitRanOut, "no device answered within %u s", "%u 秒内没有设备应答"},
    {TextId::kStopping, "stopping once the operation in progress has ended (Ctrl-C again ends at once)",
     "当前操作结束后停止(再按 Ctrl-C 立即结束)"},
    {TextId::kStopped, "stopped", "已停止"},
    {TextId::kFlashed, "device %u: flashed and verified %zu bytes", "设备 %u: 已烧录并校验 %zu 字节"},
    {TextId::kVerified, "device %u: the flash holds the %zu bytes of the file", "设备 %u: 闪存与文件的 %zu 字节一致"},
    {TextId::kErased, "device %u: code flash erased", "设备 %u: 代码闪存已擦除"},
    {TextId::kEnded, "device %u: end command sent with value %u", "设备 %u: 已发送结束命令, 值 %u"},
    {TextId::kUnprotected, "device %u: code protection removed", "设备 %u: 代码保护已解除"},
    {TextId::kProtected, "protected", "已保护"},
    {TextId::kNotProtected, "not protected", "未保护"},
    {TextId::kProtectUnknown, "could not be determined", "无法确定"},
    {TextId::kFailed, "device %u: %s failed: %s", "设备 %u: %s 失败: %s"},
    {TextId::kReasonRefused, "the device refused or did not answer", "设备拒绝或未应答"},
    {TextId::kReasonNoDevice, "the device could not be opened", "无法打开设备"},
    {TextId::kReasonProtected, "the chip's code protection is on ('trelvi config unprotect' removes it)",
     "芯片代码保护已开启('trelvi config unprotect' 可解除)"},
    {TextId::kReasonMismatch, "the chip does not hold what it should", "芯片内容与预期不符"},
    {TextId::kReasonFile, "the image does not suit the chip", "映像与芯片不符"},
    {TextId::kReasonInterrupted, "stopped before it began", "开始前已停止"},
    {TextId::kAllSummary, "%u of %u devices succeeded", "%u/%u 个设备成功"},
    {TextId::kResultOk, "ok", "成功"},
    {TextId::kResultFailed, "failed", "失败"},
    {TextId::kResultNotRun, "not run", "未执行"},
    {TextId::kNoBootloader, "no bootloader answered on %s (--wait polls until one does)",
     "%s 上没有引导程序应答(--wait 可等待)"},
    {TextId::kSaved, "device %u: %zu bytes written to %s", "设备 %u: %zu 字节已写入 %s"},
    {TextId::kDataCut, "only %u of the %u bytes lie in the data flash", "数据闪存只容纳 %u/%u 字节"},
    {TextId::kDataWritten, "device %u: %u bytes of data flash written at 0x%X", "设备 %1$u: 已在 0x%3$X 写入 %2$u 字节数据闪存"},
    {TextId::kDataErased, "device %u: data flash erased for %u bytes from 0x%X", "设备 %1$u: 已从 0x%3$X 擦除 %2$u 字节数据闪存"},
    {TextId::kOtpWritten, "device %u: OTP block %u written", "设备 %u: OTP 块 %u 已写入"},
    {TextId::kSimulatedRun, "device %u: configuration written and checked, first 8 KB of code flash erased",
     "设备 %u: 配置已写入并校验, 代码闪存前 8 KB 已擦除"},
    {TextId::kModuleRead, "module %s: %zu bytes of configuration written to %s", "模块 %s: %zu 字节配置已写入 %s"},
    {TextId::kModuleWritten, "module %s: configuration written", "模块 %s: 配置已写入"},
    {TextId::kModuleBootMode, "module %s: switched to boot mode", "模块 %s: 已切换到引导模式"},
    {TextId::kNoModule, "no module answered", "没有模块应答"},
    {TextId::kModuleSilent, "module %s did not answer (or answered with another address)",
     "模块 %s 未应答(或以其他地址应答)"},
    {TextId::kModuleWriteFailed, "module %s did not confirm the write", "模块 %s 未确认写入"},
    {TextId::kModuleCloseFailed, "module %s did not confirm the closing command", "模块 %s 未确认结束命令"},
    {TextId::kModuleSocket, "cannot use %s port %u for the modules (not an address of this computer, or the port is "
                            "taken)", "无法使用 %s 端口 %u(不是本机地址或端口被占用)"},
    {TextId::kReasonOutside, "the address or length lies outside the chip's data flash", "地址或长度超出芯片数据闪存"},
}};

// Runs at compile time: position i must hold the entry whose id converts to i, so Text can index
// the array without searching.
constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (static_cast<std::size_t>(kTexts[i].id) != i) return false;
  }
  return true;
}
static_assert(InIdOrder(), "every text sits at the position of its id");

}  // namespace

// Expects an id below kCount, since the index is not checked at run time.
const char* Text(TextId id, Language language) {
  const TextPair& pair = kTexts[static_cast<std::size_t>(id)];
  // Any language other than kChinese gets the English format.
  return language == Language::kChinese ? pair.chinese : pair.english;
}

std::string Say(Language language, TextId id, ...) {
  // vsnprintf cuts any formatted line longer than 511 bytes and always leaves a terminating zero.
  constexpr std::size_t kLineBytes = 512;
  char line[kLineBytes];
  va_list args;
  va_start(args, id);
  // Both languages read the same arguments in the same order. The Chinese kDataWritten and
  // kDataErased use numbered conversions (%1$u, %3$X, %2$u) to print the address before the byte
  // count. A call therefore still passes device, bytes, address, the order the English form
  // expects.
  std::vsnprintf(line, sizeof line, Text(id, language), args);
  va_end(args);
  // The text is copied out of the local buffer into the returned string.
  return line;
}

}  // namespace trelvi::cli
