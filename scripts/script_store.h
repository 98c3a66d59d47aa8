// The box's onboard script store: the program's copy of its directory, the
// four store commands, the download of a script into a group and the text
// read-out. Every operation holds the box session lock for all of its
// exchanges and releases it when it returns. Texts going to and coming from
// the box are code page 936; the result messages are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scripts/script_compiler.h"
#include "scripts/script_directory.h"

namespace pelmar {

// Results of DownloadScript.
inline constexpr int kDownloadOk = 0;
inline constexpr int kDownloadUnreadable = -1;  // a line does not compile
inline constexpr int kDownloadNoRoom = -2;      // the store (or the word buffer) has no room
inline constexpr int kDownloadGroupInUse = -3;  // the group already holds a script
inline constexpr int kDownloadNoGroup = -4;     // no group 1-5 chosen; nothing was sent
inline constexpr int kDownloadNoAnswer = -5;    // the box did not answer (or none is open)

// Positions in the four combination lists run from 0 to this count - 1.
inline constexpr int kButtonCombinationCount = 32;
// Positions in the after-run list: 0 wait for the trigger to end, 1 loop.
inline constexpr int kAfterRunChoiceCount = 2;
// Words per 128-byte store chunk; scripts are stored in whole chunks.
inline constexpr std::size_t kWordsPerChunk = 32;

// The process-wide state of the store: the program's copy of the directory,
// refreshed by every ReadDirectory and changed by a download.
struct ScriptStoreState {
  ScriptDirectory directory{};
};

// The one ScriptStoreState of the process.
ScriptStoreState& ScriptStore();

// Back to program start (a zero directory). For tests.
void ResetScriptStore();

// Reads the header and the five entries (six exchanges, one hold of the lock)
// into the program's copy and, when given, into `copy`; both are cleared
// first. 0 when the box answered every request; -1 when it did not (or no box
// is open): the reading stops there and the rest stays zero.
int ReadDirectory(ScriptDirectory* copy = nullptr);

// Sends `words` to the store from `address` on, as 128-byte chunks of three
// reports each (a short last chunk is filled with zero words). 0 when every
// report was answered; -1 at the first that was not, the rest unsent.
int WriteScriptData(std::uint32_t address, std::span<const ScriptWord> words);

// Sends the directory header, then moves the group's StartAddr on by
// newUsed - byteCount (the Used from before the download) and sends the
// group's entry. 0 when both were answered; -1 otherwise or for a group
// outside 1-5 (nothing sent then).
int WriteDirectory(int group, std::uint32_t newUsed, std::uint32_t byteCount);

// Empties the box's store. The directory copy is not touched. 0 when the box
// answered, -1 otherwise.
int EraseStore();

// Downloads the script `text` (code page 936, "\r\n" line ends) into `group`
// (1-5) with its name (code page 936; cut to 10 bytes at a whole character),
// trigger (combination position + 1), afterRun (0 or 1) and switchCombos
// (SwitchCombosFromPositions). Returns one of the kDownload results; for a
// compile that failed, *failing_line (when given) is the 1-based line, else 0.
int DownloadScript(std::string_view name, int group, std::int32_t trigger, std::int32_t afterRun,
                   std::uint32_t switchCombos, std::string_view text, std::size_t* failing_line = nullptr);

// The SwitchCombos value of the previous, next and pause/run list positions.
std::uint32_t SwitchCombosFromPositions(int previous, int next, int pause);

// Reads the directory and returns the read-out text (code page 936, "\r\n"
// line ends), which replaces the editor's text. *answered (when given) is
// false when the box did not answer; the text then shows zeros.
std::string ShowStoreInfo(bool* answered = nullptr);

// The message (UTF-8) the dialog and the CLI show for a DownloadScript result;
// empty for a value that is no such result.
std::string_view DownloadResultMessage(int result);

}  // namespace pelmar
