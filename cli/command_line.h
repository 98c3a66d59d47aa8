// Reading the command line: global options first, then commands with their
// arguments, checked against the command table before anything is sent.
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
};

struct CommandLine {
  GlobalOptions global;
  std::vector<CliInvocation> commands;
  std::string error;  // why the command line is unusable; empty when it is fine
};

// Parses argv[1..]. On an error, `error` says what is wrong.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, built from the command table.
std::string UsageText();

}  // namespace pelmar::cli
