// LCD, VID/PID, external-mouse adaptation and report-rate commands.
#include <cstdio>
#include <string_view>

#include "boxlink/box_session.h"
#include "boxlink/box_settings.h"
#include "boxlink/logo_picture.h"
#include "cli/cli_command.h"
#include "platform/code_page.h"
#include "platform/decimal_number.h"

namespace pelmar::cli {

namespace {

int RunLcdText(const CliInvocation& call) {
  ShowLcdTextForMode(Atoi(call.args[0]), Utf8ToCp936(call.args[1]));
  return kExitOk;
}

int RunLcdLogo(const CliInvocation&) {
  ShowLcdPicture(LogoPicture());
  return kExitOk;
}

std::string CheckVidPid(const CliInvocation& call) {
  std::uint16_t vid = 0, pid = 0;
  if (VidPidFromText(call.args[0], vid, pid)) return {};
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
  if (MouseAdaptation(false, p1, p2, p3) != 0) return NoAnswer(kMouseParamsNoAnswer);
  std::printf("%s\n", FormatMouseAdaptation(p1, p2, p3).c_str());
  return kExitOk;
}

int RunAdaptForce(const CliInvocation& call) {
  if (ForceMouseAdaptation(static_cast<std::uint32_t>(Atoi(call.args[0]))) != 0) {
    return NoAnswer(kForceAdaptationNoAnswer);
  }
  return kExitOk;
}

std::string CheckRateIndex(const CliInvocation& call) {
  const std::int32_t index = Atoi(call.args[0]);
  if (index >= 0 && index < kReportRateCount) return {};
  return "report rate index '" + call.args[0] + "' is not one of 0 (follow), 1 (125 Hz), 2 (200 Hz), " +
         "3 (250 Hz), 4 (500 Hz), 5 (1000 Hz)";
}

int RunReportRate(const CliInvocation& call) {
  ForceReportRate(Atoi(call.args[0]));
  return kExitOk;
}

constexpr CliCommand kCommands[] = {
    {"lcd-text", 2, "MODE TEXT", "show TEXT on the LCD (MODE 0, -1 or a number)", RunLcdText},
    {"lcd-logo", 0, "", "show the built-in logo on the LCD", RunLcdLogo},
    {"set-vidpid", 1, "TEXT", "give the box a new VID/PID (8 hex digits, used after reconnecting)", RunSetVidPid,
     CheckVidPid},
    {"adapt-read", 0, "", "print the external-mouse adaptation values", RunAdaptRead},
    {"adapt-force", 1, "VALUE", "force the external-mouse adaptation value", RunAdaptForce},
    {"report-rate", 1, "INDEX", "force the mouse report rate: 0 follow, 1 125 Hz, 2 200 Hz, 3 250 Hz, 4 500 Hz, "
     "5 1000 Hz", RunReportRate, CheckRateIndex},
};

}  // namespace

std::span<const CliCommand> SettingsCommands() { return kCommands; }

}  // namespace pelmar::cli
