/*
 * Runs one trelvi command line: parses it, prints help, the version or a usage error as those
 * apply, and otherwise starts any simulation and runs the command with a Ctrl-C watch in place.
 * Help and version win only when parsing found no error.
 */
#include "app.h"

#include <cstdio>

#include "command_line.h"
#include "exit_status.h"
#include "interrupt.h"
#include "simulate.h"
#include "texts.h"

#ifndef TRELVI_VERSION
#error "the build names the version (TRELVI_VERSION)"
#endif

namespace trelvi::cli {

int RunTrelvi(const std::vector<std::string>& args) {
  ParsedLine line = ParseCommandLine(args);
  if (line.help && line.error.empty()) {
    std::fputs(line.call.command != nullptr ? CommandHelpText(*line.call.command).c_str() : HelpText().c_str(),
               stdout);
    return kExitOk;
  }
  if (line.version && line.error.empty()) {
    std::puts("trelvi " TRELVI_VERSION);
    return kExitOk;
  }
  if (!line.error.empty()) {
    std::fputs(UsageErrorText(line.error).c_str(), stderr);
    return kExitUsage;
  }
  // An engaged status from StartSimulation ends the run with that status before the command runs.
  if (auto status = StartSimulation(line.call)) return *status;
  // A worker of flash --all leaves telling the person to its parent.
  InterruptWatch interrupts(line.call.options.worker_index ? std::string()
                                                           : Say(line.call.options.language, TextId::kStopping));
  // command is never null here, because ParseCommandLine leaves it null only after setting an
  // error or when help or version was asked for.
  return line.call.command->run(line.call);
}

}  // namespace trelvi::cli
