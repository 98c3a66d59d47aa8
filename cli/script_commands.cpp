// Offline script commands: compile a .zandor file, download it into a group
// of the onboard store, read the store out, erase it.
#include <cstdio>
#include <string>

#include "cli/cli_command.h"
#include "platform/code_page.h"
#include "platform/decimal_number.h"
#include "scripts/script_file.h"
#include "scripts/script_store.h"
#include "scripts/script_text.h"

namespace pelmar::cli {

namespace {

// The download's options and the dialog's initial selections.
struct DownloadOption {
  std::string_view name;
  int initial;  // list position (the group: its number)
  int first;    // the range the option takes
  int last;
};

constexpr std::string_view kNameOption = "--name";
constexpr std::string_view kInitialName = "config1";
constexpr int kLastCombination = kButtonCombinationCount - 1;

enum OptionIndex { kGroup, kTrigger, kAfter, kPrevious, kNext, kPause };
constexpr DownloadOption kNumberOptions[] = {
    {"--group", 1, 1, kScriptGroupCount},
    {"--trigger", 0, 0, kLastCombination},
    {"--after", 0, 0, kAfterRunChoiceCount - 1},
    {"--prev", 7, 0, kLastCombination},
    {"--next", 15, 0, kLastCombination},
    {"--pause", 3, 0, kLastCombination},
};

constexpr std::string_view kDownloadOptions[] = {"--group", "--trigger", "--after", "--prev",
                                                 "--next",  "--pause",   kNameOption};

constexpr std::string_view kDownloadDetails =
    "download FILE options (positions in the dialog's lists, from 0; defaults the dialog's):\n"
    "  --group N    onboard group 1-5 (1)\n"
    "  --name NAME  script name, at most 10 bytes in code page 936 (config1)\n"
    "  --trigger I  trigger combination 0-31 (0: left button)\n"
    "  --after I    after running: 0 wait until the trigger ends, 1 run again in a loop (0)\n"
    "  --prev I     previous-script combination 0-31 (7)\n"
    "  --next I     next-script combination 0-31 (15)\n"
    "  --pause I    pause/run combination 0-31 (3)\n";

int Option(const CliInvocation& call, OptionIndex which) {
  const DownloadOption& o = kNumberOptions[which];
  auto it = call.options.find(std::string(o.name));
  return it == call.options.end() ? o.initial : Atoi(it->second);
}

// The script name in code page 936, as the store gets it.
std::string ScriptName(const CliInvocation& call) {
  auto it = call.options.find(std::string(kNameOption));
  return Utf8ToCp936(it == call.options.end() ? kInitialName : std::string_view(it->second));
}

std::string CheckDownload(const CliInvocation& call) {
  for (int i = kGroup; i <= kPause; ++i) {
    const DownloadOption& o = kNumberOptions[i];
    const int value = Option(call, static_cast<OptionIndex>(i));
    if (value < o.first || value > o.last) {
      return std::string(o.name) + " takes " + std::to_string(o.first) + " to " + std::to_string(o.last);
    }
  }
  if (auto it = call.options.find(std::string(kNameOption)); it != call.options.end()) {
    if (!EditorTextFitsCodePage(it->second) || it->second.find('\n') != std::string::npos) {
      return "--name '" + it->second + "' has characters a script name cannot hold";
    }
    if (Utf8ToCp936(it->second).size() > kScriptNameMaxText) {
      return "--name '" + it->second + "' is longer than " + std::to_string(kScriptNameMaxText) +
             " bytes in code page 936 (a Chinese character takes 2)";
    }
  }
  return {};
}

// Reads FILE as the dialog's load does; on failure says why and gives the exit status.
bool ReadScript(const CliInvocation& call, std::string& script, int& status) {
  ScriptFileContents file = ReadScriptText(call.args[0]);
  if (!file.status.ok) {
    std::fprintf(stderr, "pelmar-cli: %s\n", file.status.message.c_str());
    status = kExitNoInput;
    return false;
  }
  script = std::move(file.script_bytes);
  return true;
}

// A result message, with the file and line in front when a line caused it.
void PrintResult(const CliInvocation& call, int result, std::size_t line) {
  const std::string_view message = DownloadResultMessage(result);
  std::FILE* to = result == kDownloadOk ? stdout : stderr;
  if (line != 0) std::fprintf(to, "%s:%zu: ", call.args[0].c_str(), line);
  std::fprintf(to, "%.*s\n", static_cast<int>(message.size()), message.data());
}

int RunCompile(const CliInvocation& call) {
  std::string script;
  int status = kExitOk;
  if (!ReadScript(call, script, status)) return status;
  const CompileResult compiled = CompileScript(script);
  if (compiled.result < 0) {
    PrintResult(call, compiled.result == kCompileNoRoom ? kDownloadNoRoom : kDownloadUnreadable, compiled.line);
    return kExitFailed;
  }
  const auto& words = GetScriptWordBuffer().words;
  for (int i = 0; i < compiled.result; ++i) {
    const ScriptWord w = words[static_cast<std::size_t>(i)];
    std::printf("%02X %02X %02X %02X\n", w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, (w >> 24) & 0xFFu);
  }
  return kExitOk;
}

int RunDownload(const CliInvocation& call) {
  std::string script;
  int status = kExitOk;
  if (!ReadScript(call, script, status)) return status;
  // Trigger and switch combinations go to the box as list position + 1; the
  // after-run choice as its position.
  std::size_t line = 0;
  const int result = DownloadScript(
      ScriptName(call), Option(call, kGroup), Option(call, kTrigger) + 1, Option(call, kAfter),
      SwitchCombosFromPositions(Option(call, kPrevious), Option(call, kNext), Option(call, kPause)), script, &line);
  PrintResult(call, result, line);
  return result == kDownloadOk ? kExitOk : kExitFailed;
}

int RunReadout(const CliInvocation&) {
  bool answered = false;
  const std::string text = ShowStoreInfo(&answered);
  // A silent box is reported by the runner; its zeros are not worth printing.
  if (answered) std::fputs(ScriptToEditorText(text).c_str(), stdout);
  return kExitOk;
}

int RunErase(const CliInvocation&) {
  EraseStore();
  return kExitOk;
}

constexpr CliCommand kCommands[] = {
    {"compile", 1, "FILE", "print the words of a .zandor script, one per line (needs no box)", RunCompile, nullptr,
     {}, false},
    {"download", 1, "FILE", "download a .zandor script into the onboard store (options below)", RunDownload,
     CheckDownload, kDownloadOptions, true, kDownloadDetails},
    {"readout", 0, "", "print what the onboard store holds", RunReadout},
    {"erase", 0, "", "erase the onboard store (every group)", RunErase},
};

}  // namespace

std::span<const CliCommand> ScriptCommands() { return kCommands; }

}  // namespace pelmar::cli
