// pelmar-cli: the box operations of the dialog, for scripts and automation.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "boxlink/box_session.h"
#include "boxlink/live_input.h"
#include "cli/cli_command.h"
#include "cli/command_line.h"
#include "cli/trace.h"
#include "scripts/stored_words.h"
#include "sim/virtual_box/simulated_box.h"

#ifndef PELMAR_VERSION
#error "the build names the version (PELMAR_VERSION)"
#endif

namespace pelmar::cli {

namespace {

// The signal that asked the run to stop (0: none). Commands are bounded, so
// the run looks at it between commands and ends there, letting go of what it holds.
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM}) sigaction(signal_number, &action, nullptr);
}

int UsageError(const std::string& reason) {
  std::fputs(UsageErrorText(reason).c_str(), stderr);
  return kExitUsage;
}

int Connect(const std::string& vidpid) {
  std::uint16_t vid = 0, pid = 0;
  std::string node;
  int opened = kBoxNotFound;
  if (VidPidFromText(vidpid, vid, pid)) opened = OpenBox(vid, pid, &node);
  if (opened == kBoxOpened) return kExitOk;
  std::fprintf(stderr, "%s\n", ConnectFailureMessage(vidpid, opened, node).c_str());
  return kExitNoBox;
}

int RunCommand(const CliInvocation& call) {
  const auto unanswered_before = UnansweredExchanges();
  const int status = call.command->run(call);
  if (status != kExitOk) return status;
  if (UnansweredExchanges() != unanswered_before) {
    std::fprintf(stderr, "pelmar-cli: %.*s: the box did not answer within %lld ms\n",
                 static_cast<int>(call.command->name.size()), call.command->name.data(),
                 static_cast<long long>(kAnswerWait.count()));
    return kExitFailed;
  }
  return kExitOk;
}

// Runs the commands in order; the exit status of the first that fails, or
// of the signal that stopped the run.
int RunCommands(const CommandLine& line) {
  bool connected = false;
  for (const CliInvocation& call : line.commands) {
    if (g_stop_signal != 0) break;
    if (NeedsBox(call) && !connected) {
      if (int status = Connect(line.global.vidpid); status != kExitOk) return status;
      connected = true;
    }
    if (int status = RunCommand(call); status != kExitOk) return status;
  }
  if (g_stop_signal != 0) return kExitSignalBase + g_stop_signal;
  return kExitOk;
}

int Main(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args);
  if (line.global.help && line.error.empty()) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (line.global.version && line.error.empty()) {
    std::puts("pelmar-cli " PELMAR_VERSION);
    return kExitOk;
  }
  if (!line.error.empty()) {
    if (line.error_status != kExitUsage) {
      std::fprintf(stderr, "pelmar-cli: %s\n", line.error.c_str());
      return line.error_status;
    }
    return UsageError(line.error);
  }

  if (line.global.simulate) {
    std::string error;
    auto options = sim::SimulatedBoxOptionsFromEnvironment(&error);
    if (!error.empty()) return UsageError(error);
    const sim::SimulatedBox simulated = sim::MakeSimulatedBox(options);
    SetHidBackend(simulated.backend);
    SetStoredWordsSource(sim::StoredWordsOf(simulated));
  }
  if (line.global.trace) InstallTrace();

  InstallStopHandlers();
  const int status = RunCommands(line);
  // A run that ends early never leaves a key or a button down on the computer.
  if (status != kExitOk && BoxConnected() && InputHeld() && ReleaseHeldInput() != 0) {
    std::fputs("pelmar-cli: the keys and buttons still held could not be released\n", stderr);
  }
  return status;
}

}  // namespace

}  // namespace pelmar::cli

int main(int argc, char** argv) {
  return pelmar::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
}
