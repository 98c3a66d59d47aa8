// Requests that the box answers: LCD text and picture, a new VID/PID, the
// external-mouse adaptation block and box settings (forced report rate).
// Each holds the session lock for all of its exchanges; with no box open it
// sends nothing and returns at once. The picture and the adaptation return
// -1 when an exchange got no answer (no box open counts as such), else 0;
// the others return 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "boxlink/command_buffer.h"

namespace pelmar {

inline constexpr std::size_t kLcdTextBytes = 58;
inline constexpr std::size_t kPictureBytes = 1024;  // 128 x 64 pixels, one bit each
inline constexpr std::uint8_t kForcedReportRate = 0x0B;  // BoxSetting sub-command
inline constexpr int kReportRateCount = 6;               // "默认跟随", 125 ... 1000 Hz

// What the dialog and the CLI say when the box did not answer the
// adaptation's read, or the forced adaptation (UTF-8).
inline constexpr std::string_view kMouseParamsNoAnswer = "盒子没有应答，无法读取外接鼠标参数";
inline constexpr std::string_view kForceAdaptationNoAnswer = "盒子没有应答，强制适配可能没有完成";
// What the dialog says when a report of an LCD picture went unanswered
// (the screen may show part of it); the CLI reports any unanswered
// exchange of a command itself.
inline constexpr std::string_view kPictureNoAnswer = "盒子没有应答，图片可能没有完整显示";

// One line of LCD text. `text` is code page 936 (up to its first zero byte);
// a text longer than 58 bytes is cut at the last whole character that fits.
// mode, tens, units: low 8 bits.
int ShowLcdText(std::int32_t mode, std::string_view text, std::int32_t tens, std::int32_t units);

// The LCD text button's reading of the mode number: 0 plain, -1 mode 0xFF,
// any other m mode 1 with m / 10 and m % 10.
int ShowLcdTextForMode(std::int32_t mode_number, std::string_view text);

// A whole LCD picture in band layout: a header and 16 data reports, each
// answered. Stops at the first report that gets no answer (-1): a silent box
// costs one answer wait, not seventeen.
int ShowLcdPicture(std::span<const std::uint8_t, kPictureBytes> picture);

// Gives the box a new VID/PID, which it uses from its next start.
int SetVidPid(std::uint16_t vid, std::uint16_t pid);

// Reads the adaptation block and its three values, or (write) reads it again
// and sends it back with the three values replaced. -1 when an exchange got
// no answer: a read then leaves the three values as they were, and a write
// whose read went unanswered is not sent (a block of zeros would wipe the
// box's adaptation settings).
int MouseAdaptation(bool write, std::uint32_t& param1, std::uint32_t& param2, std::uint32_t& param3);

// The text the dialog shows for the three values: "%08X-%08X-%02x".
std::string FormatMouseAdaptation(std::uint32_t param1, std::uint32_t param2, std::uint32_t param3);

// Reads the block, then writes it back with `param3` (two locked operations);
// nothing is written unless both reads were answered. 0, or -1 as above.
int ForceMouseAdaptation(std::uint32_t param3);

// One box setting (sub-command and value, low 8 bits); the answer goes to `reply`.
int ApplyBoxSetting(std::int32_t sub_command, std::int32_t value, std::span<std::uint8_t, kAnswerSize> reply);

// Forces the mouse report rate by its index in the rate list (0 = follow).
int ForceReportRate(std::int32_t index);

}  // namespace pelmar
