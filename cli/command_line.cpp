#include "cli/command_line.h"

#include <algorithm>

#include "boxlink/box_session.h"

namespace pelmar::cli {

namespace {

constexpr std::string_view kOptionPrefix = "--";

bool TakesOption(const CliCommand& c, std::string_view name) {
  return std::find(c.options.begin(), c.options.end(), name) != c.options.end();
}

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
    } else if (a == "--simulate") {
      line.global.simulate = true;
    } else if (a == "--trace") {
      line.global.trace = true;
    } else if (a == "--vidpid") {
      if (i + 1 == args.size()) {
        line.error = "--vidpid needs a VID/PID text";
        return args.size() + 1;
      }
      line.global.vidpid = args[++i];
    } else if (a.starts_with("--vidpid=")) {
      line.global.vidpid = a.substr(a.find('=') + 1);
    } else if (a.starts_with("-") && a.size() > 1) {
      line.error = "unknown option '" + a + "'";
      return args.size() + 1;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.global.vidpid = std::string(kDefaultVidPidText);
  std::size_t i = ParseGlobal(args, line);
  if (i > args.size() || line.global.help) return line;

  while (i < args.size()) {
    const CliCommand* command = FindCommand(args[i]);
    if (command == nullptr) {
      line.error = "unknown command '" + args[i] + "'";
      return line;
    }
    ++i;
    CliInvocation call;
    call.command = command;
    call.simulate = line.global.simulate;
    for (int k = 0; k < command->arg_count; ++k, ++i) {
      if (i == args.size()) {
        line.error = std::string(command->name) + " needs " + std::string(command->arg_names);
        return line;
      }
      call.args.push_back(args[i]);
    }
    while (i < args.size() && args[i].starts_with(kOptionPrefix) &&
           (TakesOption(*command, args[i]) || FindFlag(*command, args[i]) != nullptr)) {
      if (const CliFlag* flag = FindFlag(*command, args[i])) {
        const bool valued = flag->takes_optional_value && i + 1 < args.size() && !args[i + 1].starts_with("-") &&
                            FindCommand(args[i + 1]) == nullptr;
        call.options[args[i]] = valued ? args[i + 1] : "";
        i += valued ? 2 : 1;
        continue;
      }
      if (i + 1 == args.size()) {
        line.error = std::string(command->name) + ": " + args[i] + " needs a value";
        return line;
      }
      call.options[args[i]] = args[i + 1];
      i += 2;
    }
    if (command->check != nullptr) {
      line.error = command->check(call);
      if (!line.error.empty()) {
        line.error = std::string(command->name) + ": " + line.error;
        return line;
      }
    }
    line.commands.push_back(std::move(call));
  }
  if (line.commands.empty()) line.error = "no command given";
  return line;
}

std::string UsageText() {
  std::string text =
      "Usage: pelmar-cli [--vidpid TEXT] [--simulate] [--trace] COMMAND [ARG...] [COMMAND [ARG...]]...\n"
      "\n"
      "Sends commands to the box, in order, over one connection: keys and buttons\n"
      "held by one command stay held for the next.\n"
      "\n"
      "Options:\n"
      "  --vidpid TEXT  the box's VID and PID as 8 hex digits (default 66882021)\n"
      "  --simulate     use a virtual box instead of a real one\n"
      "  --trace        print every report written (\"> \") and answer read (\"< \") on stderr\n"
      "  --help         print this text\n"
      "\n"
      "Commands:\n";
  std::size_t width = 0;
  for (const CliCommand& c : AllCommands()) width = std::max(width, c.name.size() + 1 + c.arg_names.size());
  for (const CliCommand& c : AllCommands()) {
    std::string head = std::string(c.name);
    if (!c.arg_names.empty()) head += " " + std::string(c.arg_names);
    text += "  " + head + std::string(width - head.size() + 2, ' ') + std::string(c.summary) + "\n";
  }
  for (const CliCommand& c : AllCommands()) {
    if (!c.details.empty()) text += "\n" + std::string(c.details);
  }
  text +=
      "\n"
      "Numbers are read like the dialog's edits (leading digits, 0 if none); TEXT is UTF-8.\n"
      "\n"
      "Exit status: 0 done, 1 the box did not take or answer a request (or a script\n"
      "did not compile or download, or the firmware was not flashed), 2 no box found,\n"
      "64 usage error, 65 the firmware file or a picture is not usable, 66 a script,\n"
      "picture or firmware file is missing or unreadable, 130 the upgrade was\n"
      "cancelled with Ctrl-C.\n";
  return text;
}

}  // namespace pelmar::cli
