// trelvi's command line: options before or after the command, the command
// (one word or two: "config show"), its arguments. Everything is checked
// before a device is looked for.
#pragma once

#include <string>
#include <vector>

#include "commands.h"

namespace trelvi::cli {

struct ParsedLine {
  Invocation call;
  bool help = false;     // --help: of the command when one was named
  bool version = false;
  std::string error;     // a usage error, or empty
};

ParsedLine ParseCommandLine(const std::vector<std::string>& args);

// The whole help text (the manual page is made from it).
std::string HelpText();
// The help of one command.
std::string CommandHelpText(const CommandRow& command);
// "trelvi: <reason>\ntry 'trelvi --help'\n"
std::string UsageErrorText(const std::string& reason);

// The language the environment asks for (LC_ALL, LC_MESSAGES, LANG).
Language LanguageFromEnvironment();

}  // namespace trelvi::cli
