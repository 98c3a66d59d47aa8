/*
 * Classifies a failed operation from the library's messages. OperationLog::Add keeps every error
 * text and tracks whether a verify stretch is under way, and FailureStatus checks the kept errors
 * against the text tables in a fixed order. Each table is a function-local static built on its
 * first call, and each entry matches in either language.
 */
#include "library_texts.h"

#include <algorithm>

#include "trelviisp/isp_api.h"

namespace trelvi::cli {

namespace {

// Exact match against either language's text.
bool Is(const std::string& text, const LibraryText& t) { return text == t.english || text == t.chinese; }

bool IsAny(const std::string& text, const std::vector<LibraryText>& texts) {
  return std::any_of(texts.begin(), texts.end(), [&](const LibraryText& t) { return Is(text, t); });
}

// Prefix match, for messages that carry trailing detail after the fixed text, such as the address
// in the data flash refusals.
bool StartsWith(const std::string& text, const LibraryText& t) {
  return text.starts_with(t.english) || text.starts_with(t.chinese);
}

// True when any kept error matches any table entry; `prefix` chooses prefix matching over exact
// matching.
bool AnyIs(const std::vector<std::string>& errors, const std::vector<LibraryText>& texts, bool prefix) {
  return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const LibraryText& t) { return prefix ? StartsWith(e, t) : Is(e, t); });
  });
}

}  // namespace

const std::vector<LibraryText>& ProtectionTexts() {
  static const std::vector<LibraryText> texts = {
      {"Read-Protect is enabled,Please disable code-protect first!", "读保护已使能,请先解除代码保护!"},
      {"Write-Protect is enabled,Please disable code-protect first!", "写保护已使能,请先解除代码保护!"},
  };
  return texts;
}

const std::vector<LibraryText>& OpenFailureTexts() {
  // "LoadChipCfg failure." in English is also the text for no chip selected,
  // which trelvi never leaves the library without.
  static const std::vector<LibraryText> texts = {
      {"Faile to Open USBDevice!", "打开USB设备失败!"},
      {"Faile to Open SerialPort", "打开串口失败"},
      {"LoadChipCfg failure.", "打开设备失败"},
  };
  return texts;
}

const std::vector<LibraryText>& ImageRefusalTexts() {
  static const std::vector<LibraryText> texts = {
      {"Userfile is invalid or too large.", "用户目标文件名无效或文件过大"},
      {"The User File is over-size!", "用户文件过大!"},
  };
  return texts;
}

const std::vector<LibraryText>& ConfigMismatchTexts() {
  static const std::vector<LibraryText> texts = {
      {"The verify bit is error", "校验位出错"},
      {"The config bit is error", "配置位出错"},
  };
  return texts;
}

const std::vector<LibraryText>& ArgumentRefusalTexts() {
  // "...(0x800)@WriteDataFlash": the data flash address or length given
  // lies outside what the chip has.
  static const std::vector<LibraryText> texts = {
      {"Invalid data flash address(", "无效DataFlash地址("},
      {"Invalid data flash length(", "无效DataFlash长度("},
  };
  return texts;
}

const std::vector<LibraryText>& VerifyingTexts() {
  // The local run's, and the network run's.
  static const std::vector<LibraryText> texts = {{"Verifying...", "校验中..."}, {"Verifying...", "校验中#2..."}};
  return texts;
}

const std::vector<LibraryText>& ChunkFailureTexts() {
  // A chunk that failed (local run), the step that failed (network run).
  static const std::vector<LibraryText> texts = {{"Failure", "失败"}, {" failure", "失败"}};
  return texts;
}

// Assigning a default object resets the errors and both flags together, so nothing from the last
// operation survives.
void OperationLog::Clear() { *this = OperationLog{}; }

void OperationLog::Add(int kind, const std::string& text) {
  switch (kind) {
    case TRELVI_MESSAGE_INFO:
      // Every info message sets the flag again, so an info text other than a verifying one also
      // ends the stretch, not only the suffix message.
      verifying_ = IsAny(text, VerifyingTexts());
      break;
    case TRELVI_MESSAGE_SUFFIX:
      verifying_ = false;
      break;
    case TRELVI_MESSAGE_ERROR:
      errors_.push_back(text);
      // A chunk failure counts as a verify mismatch only inside a verify stretch; the same text
      // outside one stays a plain error and falls through to refused.
      if (verifying_ && IsAny(text, ChunkFailureTexts())) verify_failed_ = true;
      break;
    default:
      break;
  }
}

// The order decides between classes: a log that holds both a protection text and an open failure
// gives protected. An empty log, or one where nothing matches, gives refused.
ExitStatus OperationLog::FailureStatus() const {
  if (AnyIs(errors_, ProtectionTexts(), false)) return kExitProtected;
  if (verify_failed_ || AnyIs(errors_, ConfigMismatchTexts(), true)) return kExitVerifyMismatch;
  if (AnyIs(errors_, ImageRefusalTexts(), false)) return kExitFile;
  if (AnyIs(errors_, OpenFailureTexts(), true)) return kExitNoDevice;
  if (AnyIs(errors_, ArgumentRefusalTexts(), true)) return kExitUsage;
  return kExitRefused;
}

}  // namespace trelvi::cli
