// Live keyboard and mouse commands: press, down, up, move, the five buttons, wheel.
#include <cstdio>

#include "boxlink/live_input.h"
#include "cli/cli_command.h"
#include "platform/decimal_number.h"

namespace pelmar::cli {

namespace {

// A live report that did not reach the box ends the run.
int Result(const CliInvocation& call, int sent) {
  if (sent == 0) return kExitOk;
  std::fprintf(stderr, "pelmar-cli: %.*s: the report was not written to the box\n",
               static_cast<int>(call.command->name.size()), call.command->name.data());
  return kExitFailed;
}

std::int32_t Number(const CliInvocation& call, std::size_t i) { return Atoi(call.args[i]); }

// One command taking one number for one operation.
template <int (*Operation)(std::int32_t)>
int RunWithNumber(const CliInvocation& call) {
  return Result(call, Operation(Number(call, 0)));
}

int RunMove(const CliInvocation& call) {
  // The dialog keeps 16 bits of each number.
  return Result(call, MouseMove(Low16(Number(call, 0)), Low16(Number(call, 1))));
}

constexpr CliCommand kCommands[] = {
    {"press", 1, "N", "key N down and up (HID usage code)", RunWithNumber<KeyPress>},
    {"down", 1, "N", "key N down", RunWithNumber<KeyDown>},
    {"up", 1, "N", "key N up", RunWithNumber<KeyUp>},
    {"move", 2, "X Y", "move the mouse by X, Y", RunMove},
    {"left", 1, "S", "left button held (S not 0) or released (S 0)", RunWithNumber<MouseLeft>},
    {"right", 1, "S", "right button held or released", RunWithNumber<MouseRight>},
    {"middle", 1, "S", "middle button held or released", RunWithNumber<MouseMiddle>},
    {"side1", 1, "S", "side button 1 held or released", RunWithNumber<MouseSide1>},
    {"side2", 1, "S", "side button 2 held or released", RunWithNumber<MouseSide2>},
    {"wheel", 1, "N", "turn the wheel by N", RunWithNumber<MouseWheel>},
};

}  // namespace

std::span<const CliCommand> LiveInputCommands() { return kCommands; }

}  // namespace pelmar::cli
