// The commands of pelmar-cli. Each group of commands lives in a file of its
// own and is listed once in command_table.cpp; the parser, the usage text
// and the runner all work from that table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture_file.h"

namespace pelmar::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;    // the box did not take or answer a request
inline constexpr int kExitNoBox = 2;     // connect failed
inline constexpr int kExitUsage = 64;    // unknown command, missing or bad argument
inline constexpr int kExitBadData = 65;  // an input file is not what it must be (firmware file, picture)
inline constexpr int kExitNoInput = 66;  // an input file is missing or cannot be read
inline constexpr int kExitInterrupted = 130;  // Ctrl-C (128 + SIGINT)
inline constexpr int kExitSignalBase = 128;   // a run ended by signal N exits with 128 + N

// What a command line names as its file to read standard input instead.
inline constexpr std::string_view kStandardInputArg = "-";

struct CliCommand;

// One command as given on the command line.
struct CliInvocation {
  const CliCommand* command = nullptr;
  std::vector<std::string> args;                 // exactly the command's arg_count
  std::map<std::string, std::string> options;  // the command's own --name VALUE pairs
  bool simulate = false;                         // --simulate was given
  // The file a command reads (reads_file), read while the command line was
  // checked, and its name for messages ("<stdin>" for standard input): a
  // script's text (line ends made line feeds), or a picture's bytes.
  std::string input;
  std::string input_name;
  RgbaPicture picture;  // a picture file, decoded while the command line was checked
};

// What argument 0 of a command names: nothing to read, or a file (or "-")
// that the parser reads, and checks, before anything is sent.
enum class FileArg {
  kNone,
  kScript,   // a .zandor script (a missing or unreadable one: exit 66)
  kPicture,  // a PNG, JPEG, BMP or PBM picture (missing or unreadable: 66, no picture: 65)
};

// The range a numeric argument must fall in.
struct NumberRange {
  std::int64_t min;
  std::int64_t max;
};

// A decimal integer filling the whole text (an optional sign, then digits),
// or nothing.
std::optional<std::int64_t> StrictNumber(std::string_view text);

// The CLI's VID/PID text: exactly 8 hexadecimal digits, VID first (no 0x).
bool IsStrictVidPid(std::string_view text);

// Numeric argument i of a checked command line.
std::int64_t NumberArg(const CliInvocation& call, std::size_t i);

// An option that stands alone ("--json"), or that may take a value
// ("--scripts [DIR]"): the next argument is its value unless it starts with
// "-" or names a command. A flag given alone has the value "".
struct CliFlag {
  std::string_view name;
  bool takes_optional_value = false;
};

struct CliCommand {
  std::string_view name;
  int arg_count;
  std::string_view arg_names;  // for the usage text, e.g. "X Y"
  std::string_view summary;
  // Runs the command on the open box; returns an exit status (kExitOk to go
  // on with the next command). Prints its own output and errors.
  int (*run)(const CliInvocation&);
  // Checks the arguments before anything is sent: an error text, or empty.
  std::string (*check)(const CliInvocation&) = nullptr;
  // Options of this command, each followed by a value (e.g. "--group").
  std::span<const std::string_view> options = {};
  // False for a command that works without the box (the box is then not
  // looked for unless a later command needs it).
  bool needs_box = true;
  // More about the command (its options), printed after the command list.
  std::string_view details = {};
  // The ranges of the leading numeric arguments, in order (the parser refuses
  // anything else as a usage error).
  std::span<const NumberRange> numbers = {};
  // What argument 0 names, when it names a file.
  FileArg reads_file = FileArg::kNone;
  // Options of this command without a value, or with one that may be left out.
  std::span<const CliFlag> flags = {};
  // When set, decides needs_box for each invocation (a command that needs the
  // box only with some options).
  bool (*needs_box_for)(const CliInvocation&) = nullptr;
};

// Whether this invocation needs the box.
inline bool NeedsBox(const CliInvocation& call) {
  return call.command->needs_box_for != nullptr ? call.command->needs_box_for(call) : call.command->needs_box;
}

// Every command, in the order the usage text lists them.
std::span<const CliCommand> AllCommands();
const CliCommand* FindCommand(std::string_view name);

// The command groups (one file each).
std::span<const CliCommand> LiveInputCommands();
std::span<const CliCommand> SettingsCommands();
std::span<const CliCommand> ScriptCommands();
std::span<const CliCommand> UpgradeCommands();
std::span<const CliCommand> LcdImageCommands();

}  // namespace pelmar::cli
