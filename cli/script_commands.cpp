// Offline script commands: compile a .zandor file, download it into a group
// of the onboard store, read the store out, erase it.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "cli/cli_command.h"
#include "host/dialog_lists.h"
#include "platform/code_page.h"
#include "scripts/script_decompiler.h"
#include "scripts/script_file.h"
#include "scripts/script_preview.h"
#include "scripts/script_store.h"
#include "scripts/script_text.h"
#include "scripts/stored_words.h"

namespace pelmar::cli {

namespace {

// The download's options and the dialog's initial selections.
struct DownloadOption {
  std::string_view name;
  // Used when the option is absent; for --group a group number, for the others a list position.
  int initial;  // list position (the group: its number)
  // first and last are both inclusive; CheckDownload rejects values outside them.
  int first;    // the range the option takes
  int last;
};

constexpr std::string_view kNameOption = "--name";
constexpr std::string_view kInitialName = "config1";
// Combinations are list positions from 0, so the last valid one is one less than the count.
constexpr int kLastCombination = kButtonCombinationCount - 1;

// Indexes into kNumberOptions, so the enum order must match the table's rows.
enum OptionIndex { kGroup, kTrigger, kAfter, kPrevious, kNext, kPause };
constexpr DownloadOption kNumberOptions[] = {
    {"--group", 1, 1, kScriptGroupCount},
    {"--trigger", 0, 0, kLastCombination},
    {"--after", 0, 0, kAfterRunChoiceCount - 1},
    {"--prev", 7, 0, kLastCombination},
    {"--next", 15, 0, kLastCombination},
    {"--pause", 3, 0, kLastCombination},
};

// --name is the one option here that is not a number, so it is kept out of kNumberOptions and
// checked on its own.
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
  // The value_or fallback only matters for text CheckDownload would reject; after a passing check
  // the number lies within the option's range.
  return static_cast<int>(StrictNumber(it->second).value_or(o.initial));
}

// The script name in code page 936, as the store gets it.
std::string ScriptName(const CliInvocation& call) {
  auto it = call.options.find(std::string(kNameOption));
  // An absent --name gives config1, converted the same way CheckDownload measured it.
  return Utf8ToCp936(it == call.options.end() ? kInitialName : std::string_view(it->second));
}

std::string CheckDownload(const CliInvocation& call) {
  for (const DownloadOption& o : kNumberOptions) {
    auto it = call.options.find(std::string(o.name));
    if (it == call.options.end()) continue;
    const auto value = StrictNumber(it->second);
    // Text that is not a strict number and a number outside first..last get the same message
    // naming the range; the first failing option in table order is the one reported.
    if (!value || *value < o.first || *value > o.last) {
      return std::string(o.name) + " takes " + std::to_string(o.first) + " to " + std::to_string(o.last) +
             ", not '" + it->second + "'";
    }
  }
  if (auto it = call.options.find(std::string(kNameOption)); it != call.options.end()) {
    // Characters are checked before length, so the byte count is only taken on text the code page
    // can hold.
    if (!EditorTextFitsCodePage(it->second) || it->second.find('\n') != std::string::npos) {
      return "--name '" + it->second + "' has characters a script name cannot hold";
    }
    // The limit counts bytes after conversion, so the 10 bytes the details text names hold ten
    // ASCII letters or five Chinese characters.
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
  // Only kDownloadOk goes to stdout; every other result, compile failures included, goes to
  // stderr.
  std::FILE* to = result == kDownloadOk ? stdout : stderr;
  if (line != 0) std::fprintf(to, "%s:%zu: ", call.input_name.c_str(), line);
  std::fprintf(to, "%.*s\n", static_cast<int>(message.size()), message.data());
}

// Compiles FILE (read by the parser); on failure says why (the failing line
// in front) and gives the exit status.
bool CompileFile(const CliInvocation& call, std::span<const ScriptWord>& words, int& status) {
  const CompileResult compiled = CompileScript(call.input);
  if (compiled.result < 0) {
    // Negative results are compile failures, mapped onto the download messages: lack of room to
    // kDownloadNoRoom, every other failure to kDownloadUnreadable.
    PrintResult(call, compiled.result == kCompileNoRoom ? kDownloadNoRoom : kDownloadUnreadable, compiled.line);
    status = kExitFailed;
    return false;
  }
  // A non-negative result is the word count; the span views the buffer GetScriptWordBuffer returns
  // rather than a copy of it.
  words = std::span<const ScriptWord>(GetScriptWordBuffer().words).first(static_cast<std::size_t>(compiled.result));
  return true;
}

int RunCompile(const CliInvocation& call) {
  std::span<const ScriptWord> words;
  int status = kExitOk;
  if (!CompileFile(call, words, status)) return status;
  for (const ScriptWord w : words) {
    // Each word prints as four bytes, least significant first: 0x12345678 prints as 78 56 34 12.
    std::printf("%02X %02X %02X %02X\n", w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, (w >> 24) & 0xFFu);
  }
  return kExitOk;
}

constexpr std::string_view kJsonFlag = "--json";
constexpr CliFlag kPreviewFlags[] = {{kJsonFlag}};

int RunPreview(const CliInvocation& call) {
  std::span<const ScriptWord> words;
  int status = kExitOk;
  if (!CompileFile(call, words, status)) return status;
  const ScriptPreview preview = PreviewScript(words);
  // Only whether --json is present matters; it switches the output from text to JSON.
  const bool json = call.options.count(std::string(kJsonFlag)) != 0;
  std::fputs((json ? PreviewJson(preview) : PreviewText(preview)).c_str(), stdout);
  return kExitOk;
}

int RunDownload(const CliInvocation& call) {
  // Trigger and switch combinations go to the box as list position + 1; the
  // after-run choice as its position.
  std::size_t line = 0;
  // DownloadScript sets line when a script line caused the result, and PrintResult puts it in
  // front of the message.
  const int result = DownloadScript(
      ScriptName(call), Option(call, kGroup), Option(call, kTrigger) + 1, Option(call, kAfter),
      SwitchCombosFromPositions(Option(call, kPrevious), Option(call, kNext), Option(call, kPause)), call.input, &line);
  PrintResult(call, result, line);
  return result == kDownloadOk ? kExitOk : kExitFailed;
}

constexpr std::string_view kScriptsFlag = "--scripts";
constexpr CliFlag kReadoutFlags[] = {{kScriptsFlag, true}};

constexpr std::string_view kReadoutDetails =
    "readout --scripts [DIR]:\n"
    "  every stored script as script lines under a comment header (group, name,\n"
    "  combinations); with DIR saved as DIR/NAME.zandor, one file per group. The\n"
    "  comment lines start with // and do not compile: remove them before downloading.\n"
    "  The box has no command that sends a script back, so this works on the virtual\n"
    "  box (--simulate) only.\n";

// The group's comment header and its lines (UTF-8, "\n" line ends); false
// when its words could not be read.
bool StoredScriptText(const ScriptDirectory& directory, int group, std::string& text) {
  const ScriptGroupEntry& entry = directory.Group(group);
  const std::string mark(kScriptCommentMark);
  char where[96];
  // A length of 40 at address 0x1A00 gives " 40 words at store address 0x00001A00".
  std::snprintf(where, sizeof where, " %u words at store address 0x%08X\n", entry.length, entry.StartAddr);
  // Every header line starts with kScriptCommentMark so the header reads as comments; the stored
  // name is converted from code page 936 to UTF-8.
  text = mark + " group " + std::to_string(group) + ": " + Cp936ToUtf8(ScriptNameText(entry)) + "\n" + mark +
         " trigger: " + host::CombinationLabel(entry.onoff) + "\n" + mark + " after running: " + host::AfterRunLabel(entry.AfterRun) +
         "\n" + mark + " switching (the whole box's): " + host::SwitchCombosLabel(directory.SwitchCombos) + "\n" + mark +
         where;
  const auto words = ReadStoredWords(entry.StartAddr, entry.length);
  // The header still comes back, with a note, alongside false, so the caller can print it and
  // still fail the run.
  if (!words) {
    text += mark + " its words lie outside the store\n";
    return false;
  }
  text += DecompileScript(WithoutStoreFill(*words), "\n");
  return true;
}

// A file name for the group's script in `folder`, unique among `taken`.
std::filesystem::path ScriptFileFor(const std::filesystem::path& folder, const ScriptGroupEntry& entry, int group,
                                    std::set<std::string>& taken) {
  std::string base = Cp936ToUtf8(ScriptNameText(entry));
  for (char& c : base) {
    // A slash would make the name a subfolder, so it becomes an underscore: "a/b" saves as "a_b".
    if (c == '/') c = '_';
  }
  const std::string group_name = "group" + std::to_string(group);
  // An empty name, ".", or ".." would not name a file in folder, so the group name is used
  // instead: group 3 gives group3.
  if (base.empty() || base == "." || base == "..") base = group_name;
  // A name already taken gets the group appended, so two groups named fire give fire and
  // fire-group4; the suffixed name is recorded too.
  if (!taken.insert(base).second) base += "-" + group_name;
  taken.insert(base);
  return ScriptFilePath(folder / base);
}

int RunScriptReadout(const std::string& folder) {
  // Without a source of stored words the scripts cannot be read back, so the command fails before
  // asking the box anything.
  if (!CanReadStoredWords()) {
    std::fputs("pelmar-cli: readout: the box has no command that sends a stored script back; "
               "readout --scripts works with --simulate only (plain readout shows the directory)\n",
               stderr);
    return kExitFailed;
  }
  ScriptDirectory directory{};
  // A silent box is reported by the runner.
  if (ReadDirectory(&directory) != 0) return kExitOk;
  int status = kExitOk;
  bool any = false;
  std::set<std::string> taken;
  for (int group = 1; group <= kScriptGroupCount; ++group) {
    const ScriptGroupEntry& entry = directory.Group(group);
    // Unused groups are skipped and any is set only for groups shown, so an empty store prints a
    // single comment line.
    if (entry.InUse == 0) continue;
    std::string text;
    // A failed group still has its header printed or saved; it only turns the final status into
    // kExitFailed.
    if (!StoredScriptText(directory, group, text)) status = kExitFailed;
    if (folder.empty()) {
      // Groups printed to stdout are separated by a blank line, with none before the first.
      std::fputs(((any ? "\n" : "") + text).c_str(), stdout);
    } else {
      std::error_code ignored;
      // The error is ignored here; a folder that cannot be made shows up as a failed write below.
      std::filesystem::create_directories(folder, ignored);
      const std::filesystem::path path = ScriptFileFor(folder, entry, group, taken);
      const ScriptFileStatus saved = WriteScriptFile(path, EditorTextToScript(text));
      if (saved.ok) {
        std::printf("%s\n", path.c_str());
      } else {
        // A failed save keeps the loop going, so the other groups are still written.
        std::fprintf(stderr, "pelmar-cli: %s\n", saved.message.c_str());
        status = kExitFailed;
      }
    }
    any = true;
  }
  if (!any) std::printf("%s no group holds a script\n", std::string(kScriptCommentMark).c_str());
  return status;
}

int RunReadout(const CliInvocation& call) {
  if (auto scripts = call.options.find(std::string(kScriptsFlag)); scripts != call.options.end()) {
    // The value of --scripts is DIR; an empty one prints the scripts to stdout instead of saving
    // files.
    return RunScriptReadout(scripts->second);
  }
  bool answered = false;
  const std::string text = ShowStoreInfo(&answered);
  // A silent box is reported by the runner; its zeros are not worth printing.
  if (answered) std::fputs(ScriptToEditorText(text).c_str(), stdout);
  return kExitOk;
}

int RunErase(const CliInvocation&) {
  // A box that does not answer is still caught, by the runner comparing UnansweredExchanges before
  // and after the command.
  EraseStore();
  return kExitOk;
}

// compile and preview set needs_box to false; FileArg::kScript has the parser read FILE into
// call.input before run.
constexpr CliCommand kCommands[] = {
    {.name = "compile", .arg_count = 1, .arg_names = "FILE",
     .summary = "print the words of a .zandor script, one per line (needs no box)", .run = RunCompile,
     .needs_box = false, .reads_file = FileArg::kScript},
    {.name = "download", .arg_count = 1, .arg_names = "FILE",
     .summary = "download a .zandor script into the onboard store (options below)", .run = RunDownload,
     .check = CheckDownload, .options = kDownloadOptions, .details = kDownloadDetails,
     .reads_file = FileArg::kScript},
    {.name = "readout", .arg_count = 0, .arg_names = "[--scripts [DIR]]",
     .summary = "print what the onboard store holds (--scripts: the scripts as lines)", .run = RunReadout,
     .details = kReadoutDetails, .flags = kReadoutFlags},
    {.name = "preview", .arg_count = 1, .arg_names = "FILE [--json]",
     .summary = "print what a .zandor script makes the box do, with its times (needs no box)", .run = RunPreview,
     .needs_box = false, .reads_file = FileArg::kScript, .flags = kPreviewFlags},
    {.name = "erase", .arg_count = 0, .arg_names = "", .summary = "erase the onboard store (every group)",
     .run = RunErase},
};

}  // namespace

std::span<const CliCommand> ScriptCommands() { return kCommands; }

}  // namespace pelmar::cli
