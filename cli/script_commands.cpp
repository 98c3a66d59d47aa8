// Offline script commands: compile a .zandor file, download it into a group
// of the onboard store, read the store out, erase it.
#include <cstdio>
#include <string>

#include "cli/cli_command.h"
#include "platform/code_page.h"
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

// An option's value (checked by CheckDownload), or its initial value.
int Option(const CliInvocation& call, OptionIndex which) {
  const DownloadOption& o = kNumberOptions[which];
  auto it = call.options.find(std::string(o.name));
  if (it == call.options.end()) return o.initial;
  return static_cast<int>(StrictNumber(it->second).value_or(o.initial));
}

// The script name in code page 936, as the store gets it.
std::string ScriptName(const CliInvocation& call) {
  auto it = call.options.find(std::string(kNameOption));
  return Utf8ToCp936(it == call.options.end() ? kInitialName : std::string_view(it->second));
}

std::string CheckDownload(const CliInvocation& call) {
  for (const DownloadOption& o : kNumberOptions) {
    auto it = call.options.find(std::string(o.name));
    if (it == call.options.end()) continue;
    const auto value = StrictNumber(it->second);
    if (!value || *value < o.first || *value > o.last) {
      return std::string(o.name) + " takes " + std::to_string(o.first) + " to " + std::to_string(o.last) +
             ", not '" + it->second + "'";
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

// A result message, with the file and line in front when a line caused it.
void PrintResult(const CliInvocation& call, int result, std::size_t line) {
  const std::string_view message = DownloadResultMessage(result);
  std::FILE* to = result == kDownloadOk ? stdout : stderr;
  if (line != 0) std::fprintf(to, "%s:%zu: ", call.input_name.c_str(), line);
  std::fprintf(to, "%.*s\n", static_cast<int>(message.size()), message.data());
}

int RunCompile(const CliInvocation& call) {
  // The parser has read FILE (the bytes go to the compiler as they are).
  const CompileResult compiled = CompileScript(call.input);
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
  // Trigger and switch combinations go to the box as list position + 1; the
  // after-run choice as its position.
  std::size_t line = 0;
  const int result = DownloadScript(
      ScriptName(call), Option(call, kGroup), Option(call, kTrigger) + 1, Option(call, kAfter),
      SwitchCombosFromPositions(Option(call, kPrevious), Option(call, kNext), Option(call, kPause)), call.input, &line);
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
    {.name = "compile", .arg_count = 1, .arg_names = "FILE",
     .summary = "print the words of a .zandor script, one per line (needs no box)", .run = RunCompile,
     .needs_box = false, .reads_file = true},
    {.name = "download", .arg_count = 1, .arg_names = "FILE",
     .summary = "download a .zandor script into the onboard store (options below)", .run = RunDownload,
     .check = CheckDownload, .options = kDownloadOptions, .details = kDownloadDetails, .reads_file = true},
    {.name = "readout", .arg_count = 0, .arg_names = "", .summary = "print what the onboard store holds",
     .run = RunReadout},
    {.name = "erase", .arg_count = 0, .arg_names = "", .summary = "erase the onboard store (every group)",
     .run = RunErase},
};

}  // namespace

std::span<const CliCommand> ScriptCommands() { return kCommands; }

}  // namespace pelmar::cli
