// Reading the command line: global options first, then commands with their
// arguments, checked against the command table (numbers, files, options)
// before anything is sent.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_command.h"

namespace pelmar::cli {

struct GlobalOptions {
  std::string vidpid;  // the VID/PID text, default the dialog's
  bool simulate = false;
  bool trace = false;
  bool help = false;
  bool version = false;
};

struct CommandLine {
  GlobalOptions global;
  std::vector<CliInvocation> commands;
  std::string error;              // why the command line is unusable; empty when it is fine
  int error_status = kExitUsage;  // the exit status that goes with `error`
};

// Parses argv[1..]. On an error, `error` says what is wrong.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, built from the command table.
std::string UsageText();

// The two lines of a usage error: what was wrong, and where help is.
std::string UsageErrorText(const std::string& reason);

}  // namespace pelmar::cli
