/*
 * Parses pelmar-cli's arguments into global options and an ordered list of command invocations,
 * and builds the usage and error texts. ParseCommandLine first reads global options up to the
 * first non-option and checks the VID/PID text. For each command, it then takes exactly the
 * command's argument count, followed by its flags and valued options. It checks numeric ranges and
 * the command's own check, and only then reads and decodes the command's file. The first error
 * stops parsing and is stored in the returned line, with an exit status when it is not a usage
 * error. Standard input can feed only one command per run.
 */
#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "boxlink/box_session.h"
#include "platform/picture_file.h"
#include "scripts/script_file.h"

namespace pelmar::cli {

namespace {

// Both constants are the same text. kOptionPrefix is matched as a prefix of command options, while
// kEndOfOptions is matched by equality among the global options.
constexpr std::string_view kOptionPrefix = "--";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kVidPidOption = "--vidpid";
constexpr std::string_view kStandardInputName = "<stdin>";
// The global options that take no value.
constexpr std::array<std::string_view, 7> kGlobalFlags = {"--help", "-h", "--version", "-V",
                                                          "--simulate", "--trace", kEndOfOptions};
// At most 64 KiB are read per read() call.
constexpr std::size_t kReadChunk = 64 * 1024;

// An exact match only. A "--name=VALUE" argument is cut at '=' before it gets here.
bool TakesOption(const CliCommand& c, std::string_view name) {
  return std::find(c.options.begin(), c.options.end(), name) != c.options.end();
}

// Used only to choose the error text: a global option placed after a command is reported as
// misplaced rather than as an unknown command.
bool IsGlobalOption(std::string_view arg) {
  return std::find(kGlobalFlags.begin(), kGlobalFlags.end(), arg) != kGlobalFlags.end() || arg == kVidPidOption ||
         arg.starts_with(std::string(kVidPidOption) + "=");
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns nullptr when the command has no flag of that name.
const CliFlag* FindFlag(const CliCommand& c, std::string_view name) {
  auto it = std::find_if(c.flags.begin(), c.flags.end(), [name](const CliFlag& f) { return f.name == name; });
  return it == c.flags.end() ? nullptr : &*it;
}

// Global options up to the first command; returns the index of the first
// argument that is not one, or args.size() + 1 on an error.
std::size_t ParseGlobal(const std::vector<std::string>& args, CommandLine& line) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      line.global.help = true;
    } else if (a == "--version" || a == "-V") {
      line.global.version = true;
    } else if (a == "--simulate") {
      line.global.simulate = true;
    } else if (a == "--trace") {
      line.global.trace = true;
    } else if (a == kVidPidOption) {
      if (i + 1 == args.size()) {
        line.error = "--vidpid needs a VID/PID text";
        return args.size() + 1;
      }
      // The value is taken as given. ParseCommandLine checks its form later.
      line.global.vidpid = args[++i];
    } else if (a.starts_with(std::string(kVidPidOption) + "=")) {
      // Everything after the first '=' becomes the value. "--vidpid=" gives an empty text, which
      // then fails the strict check.
      line.global.vidpid = a.substr(a.find('=') + 1);
    } else if (a == kEndOfOptions) {
      // After "--", the next argument is looked up as a command even if it starts with "-".
      return i + 1;
    } else if (a.starts_with("-") && a.size() > 1) {
      line.error = "unknown option '" + a + "'";
      return args.size() + 1;
    } else {
      break;
    }
  }
  // Equals args.size() when only options were given. With neither help nor version, the caller
  // then reports "no command given".
  return i;
}

// Reads standard input to its end, at most `max_bytes`. An error text, or empty.
std::string ReadStandardInput(std::size_t max_bytes, std::string& bytes) {
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried rather than failed.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "cannot read standard input";
    // A read of 0 bytes is end of input.
    if (got == 0) return {};
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    // The limit is checked after each append. Exactly max_bytes is accepted, but one byte more is
    // refused.
    if (bytes.size() > max_bytes) return "standard input holds more than the file may";
  }
}

// Reads the file that argument 0 names (standard input for "-") into the
// invocation, as the command's kind of file. An error text and its exit
// status, or empty.
std::string ReadInput(CliInvocation& call, bool& stdin_taken, int& status) {
  const std::string& name = call.args[0];
  const bool from_stdin = name == kStandardInputArg;
  call.input_name = from_stdin ? std::string(kStandardInputName) : name;
  // The status is preset to 66 so that every early error return reports missing input, unless it
  // is changed below.
  status = kExitNoInput;
  std::string bytes;
  if (from_stdin) {
    // A second "-" in the same run would find standard input already drained.
    if (stdin_taken) return "standard input can be read only once";
    stdin_taken = true;
    const std::size_t max_bytes =
        call.command->reads_file == FileArg::kPicture ? kMaxPictureFileBytes : kMaxScriptFileBytes;
    if (std::string error = ReadStandardInput(max_bytes, bytes); !error.empty()) return error;
  }
  if (call.command->reads_file == FileArg::kScript) {
    // The dialog's load reads the same way: the same file gives the same lines.
    if (from_stdin) {
      // Bytes from standard input go through the same conversion as a file read by ReadScriptText.
      call.input = ScriptTextFromBytes(bytes);
      return {};
    }
    ScriptFileContents file = ReadScriptText(name);
    if (!file.status.ok) return file.status.message;
    call.input = std::move(file.script_bytes);
    return {};
  }
  // Picture bytes from standard input are decoded in memory, with "<stdin>" as the name used in
  // messages.
  PictureRead read =
      from_stdin ? DecodePicture(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                 call.input_name)
                 : ReadPictureFile(name);
  if (!read.ok) {
    // A file that cannot be read is missing input; one that is no picture is bad data.
    if (read.error_number == 0) status = kExitBadData;
    return read.message;
  }
  call.picture = std::move(read.picture);
  return {};
}

// The numeric arguments of a command against their ranges. An error text, or empty.
std::string CheckNumbers(const CliInvocation& call) {
  const auto& numbers = call.command->numbers;
  const std::string_view names = call.command->arg_names;
  // Stops at whichever runs out first: the ranges or the given arguments.
  for (std::size_t i = 0; i < numbers.size() && i < call.args.size(); ++i) {
    // The argument's name from the usage names ("X Y" -> X, Y).
    std::size_t start = 0;
    // With names "X Y" and i = 1, start becomes find(' ') + 1 = 2, giving "Y". For the last name,
    // find returns npos, so substr runs to the end.
    for (std::size_t k = 0; k < i; ++k) start = names.find(' ', start) + 1;
    const std::string name(names.substr(start, names.find(' ', start) - start));
    const auto value = StrictNumber(call.args[i]);
    if (!value) return name + " '" + call.args[i] + "' is not a number";
    // Both bounds are inclusive.
    if (*value < numbers[i].min || *value > numbers[i].max) {
      return name + " " + call.args[i] + " is outside " + std::to_string(numbers[i].min) + ".." +
             std::to_string(numbers[i].max);
    }
  }
  return {};
}

}  // namespace

std::optional<std::int64_t> StrictNumber(std::string_view text) {
  // Enough digits for every range the commands use, few enough not to overflow.
  constexpr std::size_t kMaxDigits = 12;
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  // Rejects "", a lone sign, and anything with more than twelve digits.
  if (i == text.size() || text.size() - i > kMaxDigits) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  // "-0" and "+0" both give 0.
  return negative ? -value : value;
}

bool IsStrictVidPid(std::string_view text) {
  return text.size() == kVidPidTextLength && std::all_of(text.begin(), text.end(), IsHexDigit);
}

// Meant for lines that have already passed CheckNumbers. Text that is not a number reads as 0.
std::int64_t NumberArg(const CliInvocation& call, std::size_t i) { return StrictNumber(call.args.at(i)).value_or(0); }

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // The default is set first, so a run without --vidpid still passes the check below.
  line.global.vidpid = std::string(kDefaultVidPidText);
  std::size_t i = ParseGlobal(args, line);
  // Help and version return before VID/PID and commands are checked. A ParseGlobal error is
  // already stored in line.error.
  if (i > args.size() || line.global.help || line.global.version) return line;
  if (!IsStrictVidPid(line.global.vidpid)) {
    line.error = "--vidpid '" + line.global.vidpid + "' is not 8 hexadecimal digits (VID then PID, e.g. " +
                 std::string(kDefaultVidPidText) + ")";
    return line;
  }

  // Shared across all commands, so only the first "-" may read standard input.
  bool stdin_taken = false;
  while (i < args.size()) {
    const CliCommand* command = FindCommand(args[i]);
    if (command == nullptr) {
      line.error = IsGlobalOption(args[i]) ? "'" + args[i] + "' must come before the first command"
                                           : "unknown command '" + args[i] + "'";
      return line;
    }
    ++i;
    CliInvocation call;
    call.command = command;
    call.simulate = line.global.simulate;
    // Takes exactly arg_count arguments, even ones that look like options. "-5" can therefore be a
    // numeric argument.
    for (int k = 0; k < command->arg_count; ++k, ++i) {
      if (i == args.size()) {
        line.error = std::string(command->name) + " needs " + std::string(command->arg_names);
        return line;
      }
      call.args.push_back(args[i]);
    }
    // Options follow the arguments. The loop stops at the first argument not starting with "--",
    // which then names the next command.
    while (i < args.size() && args[i].starts_with(kOptionPrefix)) {
      // --name VALUE or --name=VALUE; a flag alone, or (when it may take a
      // value) --flag VALUE or --flag=VALUE
      const std::size_t equals = args[i].find('=');
      const std::string name = args[i].substr(0, equals);
      if (const CliFlag* flag = FindFlag(*command, name)) {
        // A flag that cannot take a value refuses "--flag=VALUE".
        if (equals != std::string::npos && !flag->takes_optional_value) {
          line.error = std::string(command->name) + ": " + name + " takes no value";
          return line;
        }
        if (equals != std::string::npos) {
          call.options[name] = args[i].substr(equals + 1);
          ++i;
          continue;
        }
        // The next argument becomes the value only if it neither starts with "-" nor names a
        // command. "--scripts DIR" takes DIR as its value, but a command name after the flag stays
        // a command.
        const bool valued = flag->takes_optional_value && i + 1 < args.size() && !args[i + 1].starts_with("-") &&
                            FindCommand(args[i + 1]) == nullptr;
        call.options[name] = valued ? args[i + 1] : "";
        i += valued ? 2 : 1;
        continue;
      }
      // An unknown "--" option ends this command. It is then looked up as a command and reported
      // as unknown or misplaced.
      if (!TakesOption(*command, name)) break;
      if (equals != std::string::npos) {
        call.options[name] = args[i].substr(equals + 1);
        ++i;
        continue;
      }
      // A valued option given as the last argument has nothing to take.
      if (i + 1 == args.size()) {
        line.error = std::string(command->name) + ": " + name + " needs a value";
        return line;
      }
      call.options[name] = args[i + 1];
      i += 2;
    }
    // Ranges are checked before the command's own check, and both run before any file is read. A
    // bad argument therefore fails without consuming standard input.
    std::string error = CheckNumbers(call);
    if (error.empty() && command->check != nullptr) error = command->check(call);
    if (!error.empty()) {
      line.error = std::string(command->name) + ": " + error;
      return line;
    }
    if (command->reads_file != FileArg::kNone) {
      int status = kExitNoInput;
      error = ReadInput(call, stdin_taken, status);
      if (!error.empty()) {
        line.error = std::string(command->name) + ": " + error;
        // Set only for file errors, as 65 or 66. Other errors leave error_status as it was.
        line.error_status = status;
        return line;
      }
    }
    line.commands.push_back(std::move(call));
  }
  // Reached with an empty list only when options alone were given.
  if (line.commands.empty()) line.error = "no command given";
  return line;
}

std::string UsageText() {
  std::string text =
      "Usage: pelmar-cli [OPTION]... COMMAND [ARG...] [COMMAND [ARG...]]...\n"
      "\n"
      "Sends commands to the box, in order, over one connection: keys and buttons\n"
      "held by one command stay held for the next. A run that fails or is stopped\n"
      "(Ctrl-C, SIGTERM) releases every key and button it still holds.\n"
      "\n"
      "Options (before the first command):\n"
      "  --vidpid TEXT  the box's VID and PID as 8 hex digits, VID first (default 66882021)\n"
      "  --simulate     use a virtual box instead of a real one\n"
      "  --trace        print every report written (\"> \") and answer read (\"< \") on stderr\n"
      "  --help         print this text\n"
      "  --version      print the version\n"
      "\n"
      "Commands:\n";
  std::size_t width = 0;
  // The column width is the longest "name args" head. A command with no arguments still counts one
  // space. For name "move" and args "X Y", the head is 4 + 1 + 3 = 8.
  for (const CliCommand& c : AllCommands()) width = std::max(width, c.name.size() + 1 + c.arg_names.size());
  for (const CliCommand& c : AllCommands()) {
    std::string head = std::string(c.name);
    if (!c.arg_names.empty()) head += " " + std::string(c.arg_names);
    // Pads each head to the width plus two spaces, so all summaries start in one column.
    text += "  " + head + std::string(width - head.size() + 2, ' ') + std::string(c.summary) + "\n";
  }
  for (const CliCommand& c : AllCommands()) {
    // Details follow the list in table order, each after a blank line.
    if (!c.details.empty()) text += "\n" + std::string(c.details);
  }
  text +=
      "\n"
      "Numbers are whole decimal numbers and must fit their field: key codes 0-255,\n"
      "button states 0-255, move -32768..32767, wheel -128..127, combinations 0-31.\n"
      "TEXT is UTF-8. FILE may be - for standard input.\n"
      "\n"
      "Exit status:\n"
      "  0    done\n"
      "  1    the box did not take or answer a request, a script did not compile\n"
      "       or download, or the firmware was not flashed\n"
      "  2    no box found with that VID/PID, or found but not allowed to open\n"
      "  64   usage error\n"
      "  65   the firmware file or a picture is not usable\n"
      "  66   a script, picture or firmware file is missing or unreadable\n"
      "  130  stopped by Ctrl-C (143 by SIGTERM)\n";
  return text;
}

std::string UsageErrorText(const std::string& reason) {
  return "pelmar-cli: " + reason + "\ntry 'pelmar-cli --help'\n";
}

}  // namespace pelmar::cli
