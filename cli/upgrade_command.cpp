// The firmware upgrade on the command line: the dialog's flow (file, instructions,
// the wait for the bootloader, the flash, the result) with a progress bar;
// Ctrl-C ends the wait cleanly.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.h"
#include "host/project_links.h"
#include "sim/simulated_upgrade/simulated_upgrade.h"
#include "sim/virtual_box/simulated_box.h"
#include "upgrade/firmware_upgrade.h"

namespace pelmar::cli {

namespace {

constexpr std::string_view kDirOption = "--dir";
constexpr std::string_view kOptions[] = {kDirOption};
constexpr int kBarWidth = 40;
constexpr int kPercentMax = 100;
constexpr int kPlainProgressStep = 10;  // without a terminal: one line per 10 %

// The upgrade's process-wide state: the flag the worker waits on, cleared
// by the Ctrl-C handler.
struct CliUpgradeState {
  std::atomic<int> in_progress{0};
};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is written from a signal handler");

CliUpgradeState& UpgradeState() {
  static CliUpgradeState state;
  return state;
}

extern "C" void OnInterrupt(int) { UpgradeState().in_progress.store(0); }

// Ctrl-C (and SIGTERM) clear the flag for as long as this lives; a second
// one ends the program the usual way (a flash cannot be stopped half-way otherwise).
class InterruptCancels {
 public:
  InterruptCancels() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &action, &previous_interrupt_);
    sigaction(SIGTERM, &action, &previous_terminate_);
  }
  ~InterruptCancels() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
  }
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_terminate_ {};
};

// The dialog's texts end their lines in CR LF; a terminal wants LF.
std::string TerminalText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// Waiting and flashing on stderr: one line for the wait, a bar while flashing
// (lines of 10 % steps when stderr is not a terminal).
class TerminalObserver : public UpgradeObserver {
 public:
  TerminalObserver() : terminal_(::isatty(STDERR_FILENO) == 1) {}
  ~TerminalObserver() override {
    if (bar_shown_) std::fputc('\n', stderr);
  }
  TerminalObserver(const TerminalObserver&) = delete;
  TerminalObserver& operator=(const TerminalObserver&) = delete;

  void OnPoll() override {
    if (waiting_shown_) return;
    waiting_shown_ = true;
    std::fputs("pelmar-cli: waiting for the box's bootloader (Ctrl-C cancels)...\n", stderr);
  }
  void OnFlashing() override {
    std::fputs("pelmar-cli: bootloader found, flashing; keep the box plugged in\n", stderr);
    OnProgress(0);
  }
  void OnProgress(int percent) override {
    if (terminal_) {
      const int filled = percent * kBarWidth / kPercentMax;
      std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   std::string(static_cast<std::size_t>(kBarWidth - filled), '-').c_str(), percent);
      bar_shown_ = true;
    } else if (percent / kPlainProgressStep != last_step_) {
      last_step_ = percent / kPlainProgressStep;
      std::fprintf(stderr, "flashing %d%%\n", percent);
    }
    std::fflush(stderr);
  }

 private:
  const bool terminal_;
  bool waiting_shown_ = false;
  bool bar_shown_ = false;
  int last_step_ = -1;
};

void PrintMessage(std::FILE* to, std::string_view caption, std::string_view text) {
  std::fprintf(to, "%s\n%s\n", TerminalText(caption).c_str(), TerminalText(text).c_str());
}

int RunUpgradeCommand(const CliInvocation& call) {
  const std::filesystem::path program_dir = host::ProgramDir();
  std::unique_ptr<sim::SimulatedUpgrade> simulated;
  if (call.simulate) {
    // The box's faults apply to its bootloader too (not-allowed).
    const bool not_allowed = sim::SimulatedBoxOptionsFromEnvironment().faults.not_allowed;
    simulated = std::make_unique<sim::SimulatedUpgrade>(program_dir, not_allowed);
    if (!simulated->error().empty()) std::fprintf(stderr, "pelmar-cli: %s\n", simulated->error().c_str());
  }

  // The dialog's folders, unless --dir (or the simulation) names the one folder.
  std::vector<std::filesystem::path> folders = UpgradeFolders(program_dir);
  if (auto dir = call.options.find(std::string(kDirOption)); dir != call.options.end()) {
    folders = {dir->second};
  } else if (simulated && !simulated->folder().empty()) {
    folders = {simulated->folder()};
    std::fprintf(stderr, "pelmar-cli: simulated upgrade: firmware file in %s, the virtual bootloader appears "
                 "after %u polls\n", simulated->folder().c_str(), sim::kSimulatedBootloaderPolls);
  }

  FirmwareBuffer& buffer = GetFirmwareBuffer();
  const FirmwareSearch search = SearchUpgradeFirmware(folders, buffer);
  if (search.result != kFirmwareLoaded) {
    const UpgradeMessage message =
        FirmwareLoadMessage(search, host::ProjectHomeAddress(host::FindReadme(program_dir)));
    PrintMessage(stderr, message.caption, message.text);
    return search.result == kFirmwareNotFound ? kExitNoInput : kExitBadData;
  }
  std::fprintf(stderr, "pelmar-cli: firmware file %s\n", (search.folder / buffer.file_name).c_str());
  PrintMessage(stdout, kInstructionsCaption, kInstructionsText);
  std::fflush(stdout);

  CliUpgradeState& state = UpgradeState();
  state.in_progress.store(1);
  UpgradeOutcome outcome;
  std::string denied_node;
  {
    InterruptCancels interrupt;
    TerminalObserver observer;
    outcome = RunUpgrade(FirmwareImage(buffer), state.in_progress, observer, &denied_node);
  }
  switch (outcome) {
    case UpgradeOutcome::kNotAllowed:
      std::fprintf(stderr, "%s\n", BootloaderNotAllowedMessage(denied_node).c_str());
      return kExitFailed;
    case UpgradeOutcome::kSucceeded:
      std::printf("%s\n", std::string(kUpgradeSucceededText).c_str());
      return kExitOk;
    case UpgradeOutcome::kFailed:
      std::fprintf(stderr, "%s\n", std::string(kUpgradeFailedText).c_str());
      return kExitFailed;
    case UpgradeOutcome::kCancelled:
      break;
  }
  std::fputs("pelmar-cli: upgrade cancelled, nothing was flashed\n", stderr);
  return kExitInterrupted;
}

constexpr std::string_view kUpgradeDetails =
    "upgrade [--dir DIR]:\n"
    "  takes the newest *.A firmware file of the current folder, else of the program's\n"
    "  own folder (with --dir only of DIR); prints how to put the box into its\n"
    "  bootloader, waits for it (Ctrl-C cancels), flashes with a progress bar and\n"
    "  prints the result; exit 0 only when flashed. With --simulate a virtual\n"
    "  bootloader appears after a few polls, and unless --dir is given the firmware\n"
    "  file is made in a private temporary folder.\n";

constexpr CliCommand kCommands[] = {
    {.name = "upgrade", .arg_count = 0, .arg_names = "", .summary = "upgrade the box's firmware (options below)",
     .run = RunUpgradeCommand, .options = kOptions, .needs_box = false, .details = kUpgradeDetails},
};

}  // namespace

std::span<const CliCommand> UpgradeCommands() { return kCommands; }

}  // namespace pelmar::cli
