// LCD, VID/PID, external-mouse adaptation and report-rate commands.
#include <cstdio>
#include <string_view>

#include "boxlink/box_session.h"
#include "boxlink/box_settings.h"
#include "boxlink/logo_picture.h"
#include "cli/cli_command.h"
#include "platform/code_page.h"

namespace pelmar::cli {

namespace {

// MODE -1 and 0 are modes of their own; other modes go to the box as tens
// and units, each a byte.
constexpr NumberRange kLcdMode[] = {{-1, 2559}};
// Any unsigned 32-bit value is allowed, up to 4294967295, which the cast in RunAdaptForce keeps
// unchanged.
constexpr NumberRange kAdaptValue[] = {{0, 0xFFFFFFFF}};
// Indexes 0 to kReportRateCount - 1, the positions listed in the report-rate summary.
constexpr NumberRange kRateIndex[] = {{0, kReportRateCount - 1}};

int RunLcdText(const CliInvocation& call) {
  // MODE has passed kLcdMode, and TEXT is converted from UTF-8 to code page 936 before it goes to
  // the box.
  ShowLcdTextForMode(static_cast<std::int32_t>(NumberArg(call, 0)), Utf8ToCp936(call.args[1]));
  return kExitOk;
}

int RunLcdLogo(const CliInvocation&) {
  ShowLcdPicture(LogoPicture());
  return kExitOk;
}

std::string CheckVidPid(const CliInvocation& call) {
  // Only the strict form passes, so RunSetVidPid can read vid and pid from text already checked.
  if (IsStrictVidPid(call.args[0])) return {};
  return "'" + call.args[0] + "' is not a VID/PID (8 hexadecimal digits, VID first)";
}

int RunSetVidPid(const CliInvocation& call) {
  std::uint16_t vid = 0, pid = 0;
  VidPidFromText(call.args[0], vid, pid);
  SetVidPid(vid, pid);
  return kExitOk;
}

// The dialog's message for a box that did not answer, on stderr.
int NoAnswer(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  return kExitFailed;
}

int RunAdaptRead(const CliInvocation&) {
  std::uint32_t p1 = 0, p2 = 0, p3 = 0;
  // Non-zero from MouseAdaptation gives the dialog's no-answer text and kExitFailed; otherwise p1,
  // p2 and p3 print on one line.
  if (MouseAdaptation(false, p1, p2, p3) != 0) return NoAnswer(kMouseParamsNoAnswer);
  std::printf("%s\n", FormatMouseAdaptation(p1, p2, p3).c_str());
  return kExitOk;
}

int RunAdaptForce(const CliInvocation& call) {
  // A non-zero result is reported the same way as a read that got no answer, with its own dialog
  // message.
  if (ForceMouseAdaptation(static_cast<std::uint32_t>(NumberArg(call, 0))) != 0) {
    return NoAnswer(kForceAdaptationNoAnswer);
  }
  return kExitOk;
}

int RunReportRate(const CliInvocation& call) {
  // The index is passed as given, already held in range by kRateIndex; 3 selects 250 Hz per the
  // summary.
  ForceReportRate(static_cast<int>(NumberArg(call, 0)));
  return kExitOk;
}

constexpr CliCommand kCommands[] = {
    {.name = "lcd-text", .arg_count = 2, .arg_names = "MODE TEXT",
     .summary = "show TEXT on the LCD (MODE -1, 0, or 1-2559)", .run = RunLcdText, .numbers = kLcdMode},
    {.name = "lcd-logo", .arg_count = 0, .arg_names = "", .summary = "show the built-in logo on the LCD",
     .run = RunLcdLogo},
    {.name = "set-vidpid", .arg_count = 1, .arg_names = "TEXT",
     .summary = "give the box a new VID/PID (8 hex digits, used after reconnecting)", .run = RunSetVidPid,
     .check = CheckVidPid},
    {.name = "adapt-read", .arg_count = 0, .arg_names = "", .summary = "print the external-mouse adaptation values",
     .run = RunAdaptRead},
    {.name = "adapt-force", .arg_count = 1, .arg_names = "VALUE",
     .summary = "force the external-mouse adaptation value (0-4294967295)", .run = RunAdaptForce,
     .numbers = kAdaptValue},
    {.name = "report-rate", .arg_count = 1, .arg_names = "INDEX",
     .summary = "force the mouse report rate: 0 follow, 1 125 Hz, 2 200 Hz, 3 250 Hz, 4 500 Hz, 5 1000 Hz",
     .run = RunReportRate, .numbers = kRateIndex},
};

}  // namespace

std::span<const CliCommand> SettingsCommands() { return kCommands; }

}  // namespace pelmar::cli
