/*
 * Builds the answered box requests in each command's persistent buffer and sends them through
 * ExchangeReport while holding BoxSessionLock, so the reports of one operation stay together.
 * Bytes an operation does not set keep whatever an earlier call left there. The adaptation write
 * and the forced adaptation depend on an answered read first, and the picture sends a header
 * before its data reports.
 */
#include "boxlink/box_settings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "boxlink/box_session.h"
#include "platform/byte_order.h"
#include "platform/code_page.h"

namespace pelmar {

namespace {

// LcdText fields.
constexpr std::size_t kTextModeAt = 4;
constexpr std::size_t kModeTensAt = 5;
constexpr std::size_t kModeUnitsAt = 6;
constexpr std::size_t kTextAt = 7;
constexpr std::uint8_t kTextModePlain = 0x00;
constexpr std::uint8_t kTextModeNumbered = 0x01;
constexpr std::uint8_t kTextModeAll = 0xFF;
constexpr std::int32_t kModeNumberAll = -1;
constexpr std::int32_t kModeDivisor = 10;

// LcdPicture data reports: 64 picture bytes after the report ID.
constexpr std::size_t kPictureChunk = 64;
constexpr std::size_t kPictureDataAt = 1;

// SetVidPid fields.
constexpr std::size_t kNewVidAt = 4;
constexpr std::size_t kNewPidAt = 8;

// MouseAdaptation fields and the answer's parameter block.
constexpr std::size_t kAdaptationWriteAt = 4;
constexpr std::uint8_t kAdaptationRead = 0;
constexpr std::uint8_t kAdaptationWrite = 1;
constexpr std::size_t kBlockAt = 5;
// Request bytes 5 to 64 carry answer bytes 0 to 59, so kParam1At 24 lands at request byte 29.
constexpr std::size_t kBlockSent = kReportSize - kBlockAt;  // answer bytes 0-59
constexpr std::size_t kParam1At = 24;
constexpr std::size_t kParam2At = 28;
constexpr std::size_t kParam3At = 32;

// BoxSetting fields.
constexpr std::size_t kSubCommandAt = 4;
constexpr std::size_t kSettingValueAt = 5;

std::uint8_t Low8(std::int32_t v) { return static_cast<std::uint8_t>(v); }

}  // namespace

int ShowLcdText(std::int32_t mode, std::string_view text, std::int32_t tens, std::int32_t units) {
  if (!BoxConnected()) return 0;
  BoxSessionLock hold;
  CommandBuffer& b = Buffer(CommandCode::LcdText);
  b[kTextModeAt] = Low8(mode);
  b[kModeTensAt] = Low8(tens);
  b[kModeUnitsAt] = Low8(units);
  text = text.substr(0, text.find('\0'));
  // Cut where a whole character ends: half a double-byte character would
  // show as garbage on the LCD.
  text = text.substr(0, Cp936CutLength(text, kLcdTextBytes));
  // The buffer still holds the previous text, so its tail is zeroed first; a shorter new text
  // would otherwise end with the old one's remaining bytes.
  std::fill(b.begin() + kTextAt, b.end(), std::uint8_t{0});
  std::copy(text.begin(), text.end(), b.begin() + kTextAt);
  Answer reply;
  // The answer is read and dropped; an unanswered exchange still returns 0.
  ExchangeReport(b, reply);
  return 0;
}

int ShowLcdTextForMode(std::int32_t mode_number, std::string_view text) {
  if (mode_number == 0) return ShowLcdText(kTextModePlain, text, 0, 0);
  if (mode_number == kModeNumberAll) return ShowLcdText(kTextModeAll, text, 0, 0);
  // C++ division truncates toward zero and the remainder takes the sign of m.
  return ShowLcdText(kTextModeNumbered, text, mode_number / kModeDivisor, mode_number % kModeDivisor);
}

int ShowLcdPicture(std::span<const std::uint8_t, kPictureBytes> picture) {
  if (!BoxConnected()) return -1;
  BoxSessionLock hold;
  Answer reply;
  // The header is the LcdPicture buffer with its table bytes; the data reports follow only if it
  // was answered.
  if (!ExchangeReport(Buffer(CommandCode::LcdPicture), reply)) return -1;
  CommandBuffer data{};
  // 1024 bytes in 64-byte chunks makes 16 data reports, each holding only the report ID and
  // picture bytes, with no marker or command code.
  for (std::size_t offset = 0; offset < kPictureBytes; offset += kPictureChunk) {
    data[kReportIdAt] = kReportId;
    std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(offset), kPictureChunk, data.begin() + kPictureDataAt);
    if (!ExchangeReport(data, reply)) return -1;
  }
  return 0;
}

int SetVidPid(std::uint16_t vid, std::uint16_t pid) {
  if (!BoxConnected()) return 0;
  BoxSessionLock hold;
  CommandBuffer& b = Buffer(CommandCode::SetVidPid);
  // Both go out as 32-bit little-endian values, at bytes 4 to 7 and 8 to 11.
  put_u32le(b, kNewVidAt, vid);
  put_u32le(b, kNewPidAt, pid);
  Answer reply;
  ExchangeReport(b, reply);
  return 0;
}

int MouseAdaptation(bool write, std::uint32_t& param1, std::uint32_t& param2, std::uint32_t& param3) {
  if (!BoxConnected()) return -1;
  BoxSessionLock hold;
  CommandBuffer& b = Buffer(CommandCode::MouseAdaptation);
  // Reset to read on every call, because a previous write left 1 in this persistent byte.
  b[kAdaptationWriteAt] = kAdaptationRead;
  Answer block;
  // The write sends back the whole block it read: one that did not arrive
  // must never go out as zeros.
  if (!ExchangeReport(b, block)) return -1;
  if (!write) {
    param1 = get_u32le(block, kParam1At);
    param2 = get_u32le(block, kParam2At);
    param3 = get_u32le(block, kParam3At);
    return 0;
  }
  put_u32le(block, kParam1At, param1);
  put_u32le(block, kParam2At, param2);
  put_u32le(block, kParam3At, param3);
  b[kAdaptationWriteAt] = kAdaptationWrite;
  std::copy_n(block.begin(), kBlockSent, b.begin() + kBlockAt);
  Answer ignored;
  return ExchangeReport(b, ignored) ? 0 : -1;
}

std::string FormatMouseAdaptation(std::uint32_t param1, std::uint32_t param2, std::uint32_t param3) {
  char text[32];
  // Widths are minimums: a param3 above 0xFF prints more than two digits, still well within the 32
  // bytes.
  std::snprintf(text, sizeof text, "%08" PRIX32 "-%08" PRIX32 "-%02" PRIx32, param1, param2, param3);
  return text;
}

int ForceMouseAdaptation(std::uint32_t param3) {
  std::uint32_t p1 = 0, p2 = 0, p3 = 0;
  if (MouseAdaptation(false, p1, p2, p3) != 0) return -1;
  // The first read only supplies param1 and param2; the write does its own read again before
  // replacing all three.
  return MouseAdaptation(true, p1, p2, param3);
}

int ApplyBoxSetting(std::int32_t sub_command, std::int32_t value, std::span<std::uint8_t, kAnswerSize> reply) {
  if (!BoxConnected()) {
    // Zeroed like ExchangeReport's reply, so callers see zeros for no box as for no answer.
    std::fill(reply.begin(), reply.end(), std::uint8_t{0});
    return 0;
  }
  BoxSessionLock hold;
  CommandBuffer& b = Buffer(CommandCode::BoxSetting);
  b[kSubCommandAt] = Low8(sub_command);
  b[kSettingValueAt] = Low8(value);
  ExchangeReport(b, reply);
  return 0;
}

int ForceReportRate(std::int32_t index) {
  Answer reply;
  return ApplyBoxSetting(kForcedReportRate, index, reply);
}

}  // namespace pelmar
