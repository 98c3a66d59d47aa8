// Live keyboard and mouse commands: press, down, up, move, the five buttons, wheel.
#include <cstdio>

#include "boxlink/live_input.h"
#include "cli/cli_command.h"

namespace pelmar::cli {

namespace {

// A live report that did not reach the box ends the run.
int Result(const CliInvocation& call, int sent) {
  // Zero from the operation means the report was written; any other value is reported with the
  // command's name and fails the run.
  if (sent == 0) return kExitOk;
  std::fprintf(stderr, "pelmar-cli: %.*s: the report was not written to the box\n",
               static_cast<int>(call.command->name.size()), call.command->name.data());
  return kExitFailed;
}

// The parser has checked every number against these ranges.
constexpr NumberRange kKeyCode[] = {{0, 255}};
constexpr NumberRange kButtonState[] = {{0, 255}};
// X and Y each stay within a signed 16-bit range and the wheel within a signed byte range, so the
// cast in Number loses nothing.
constexpr NumberRange kMove[] = {{-32768, 32767}, {-32768, 32767}};
constexpr NumberRange kWheel[] = {{-128, 127}};

// NumberArg's value is narrowed to 32 bits; the ranges above keep every value inside that.
std::int32_t Number(const CliInvocation& call, std::size_t i) { return static_cast<std::int32_t>(NumberArg(call, i)); }

// One command taking one number for one operation.
template <int (*Operation)(std::int32_t)>
int RunWithNumber(const CliInvocation& call) {
  // Only argument 0 is read, so this fits the one-number commands; move has two and uses RunMove.
  return Result(call, Operation(Number(call, 0)));
}

// X is argument 0 and Y argument 1, in the order of arg_names.
int RunMove(const CliInvocation& call) { return Result(call, MouseMove(Number(call, 0), Number(call, 1))); }

// Each entry's numbers span gives one range per argument, matching arg_count; the button commands
// pass S unchanged, the summary calling 0 released and anything else held.
constexpr CliCommand kCommands[] = {
    {.name = "press", .arg_count = 1, .arg_names = "N", .summary = "key N down and up (HID usage code)",
     .run = RunWithNumber<KeyPress>, .numbers = kKeyCode},
    {.name = "down", .arg_count = 1, .arg_names = "N", .summary = "key N down", .run = RunWithNumber<KeyDown>,
     .numbers = kKeyCode},
    {.name = "up", .arg_count = 1, .arg_names = "N", .summary = "key N up", .run = RunWithNumber<KeyUp>,
     .numbers = kKeyCode},
    {.name = "move", .arg_count = 2, .arg_names = "X Y", .summary = "move the mouse by X, Y", .run = RunMove,
     .numbers = kMove},
    {.name = "left", .arg_count = 1, .arg_names = "S", .summary = "left button held (S not 0) or released (S 0)",
     .run = RunWithNumber<MouseLeft>, .numbers = kButtonState},
    {.name = "right", .arg_count = 1, .arg_names = "S", .summary = "right button held or released",
     .run = RunWithNumber<MouseRight>, .numbers = kButtonState},
    {.name = "middle", .arg_count = 1, .arg_names = "S", .summary = "middle button held or released",
     .run = RunWithNumber<MouseMiddle>, .numbers = kButtonState},
    {.name = "side1", .arg_count = 1, .arg_names = "S", .summary = "side button 1 held or released",
     .run = RunWithNumber<MouseSide1>, .numbers = kButtonState},
    {.name = "side2", .arg_count = 1, .arg_names = "S", .summary = "side button 2 held or released",
     .run = RunWithNumber<MouseSide2>, .numbers = kButtonState},
    {.name = "wheel", .arg_count = 1, .arg_names = "N", .summary = "turn the wheel by N",
     .run = RunWithNumber<MouseWheel>, .numbers = kWheel},
};

}  // namespace

// Listed in kGroups, so these join the table FindCommand searches.
std::span<const CliCommand> LiveInputCommands() { return kCommands; }

}  // namespace pelmar::cli
