// pelmar-cli: the box operations of the dialog, for scripts and automation.
#include <cstdio>
#include <string>
#include <vector>

#include "boxlink/box_session.h"
#include "cli/cli_command.h"
#include "cli/command_line.h"
#include "cli/trace.h"
#include "scripts/stored_words.h"
#include "sim/virtual_box/simulated_box.h"

namespace pelmar::cli {

namespace {

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "pelmar-cli: %s\n\n%s", reason.c_str(), UsageText().c_str());
  return kExitUsage;
}

int Connect(const std::string& vidpid) {
  std::uint16_t vid = 0, pid = 0;
  if (!VidPidFromText(vidpid, vid, pid) || OpenBox(vid, pid) != 0) {
    std::fprintf(stderr, "%s%.*s\n", vidpid.c_str(), static_cast<int>(kNoBoxMessage.size()), kNoBoxMessage.data());
    return kExitNoBox;
  }
  return kExitOk;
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

int Main(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args);
  if (line.global.help && line.error.empty()) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (!line.error.empty()) return UsageError(line.error);

  if (line.global.simulate) {
    std::string error;
    auto options = sim::SimulatedBoxOptionsFromEnvironment(&error);
    if (!error.empty()) return UsageError(error);
    const sim::SimulatedBox simulated = sim::MakeSimulatedBox(options);
    SetHidBackend(simulated.backend);
    SetStoredWordsSource(sim::StoredWordsOf(simulated));
  }
  if (line.global.trace) InstallTrace();

  bool connected = false;
  for (const CliInvocation& call : line.commands) {
    if (NeedsBox(call) && !connected) {
      if (int status = Connect(line.global.vidpid); status != kExitOk) return status;
      connected = true;
    }
    if (int status = RunCommand(call); status != kExitOk) return status;
  }
  return kExitOk;
}

}  // namespace

}  // namespace pelmar::cli

int main(int argc, char** argv) {
  return pelmar::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
}
