// .zandor script files: the script bytes (code page 936, "\r\n" line ends)
// and nothing else: no header, no byte-order mark, no terminating zero.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelmar {

inline constexpr std::string_view kScriptFileExtension = ".zandor";

// A load refuses larger files: the longest script is far smaller.
inline constexpr std::size_t kMaxScriptFileBytes = std::size_t{16} << 20;

// Outcome of a file operation; errors are values, never exceptions.
struct ScriptFileStatus {
  bool ok = true;
  int error_number = 0;  // errno of the failure
  std::string message;   // UTF-8, names the file and the reason; empty on success
};

struct ScriptFileContents {
  ScriptFileStatus status;
  std::string script_bytes;  // the file up to its first zero byte
};

// The path a save writes for the name chosen in the save dialog: the name
// with ".zandor" appended, unless it already ends in it (in any letter case).
std::filesystem::path ScriptFilePath(const std::filesystem::path& chosen);

// Writes `script_bytes` to exactly `path` (through a symbolic link to its
// target): a temporary file beside it, flushed to disk, then renamed over it,
// so a failed save leaves the old file as it was. An existing file keeps its
// permission bits.
ScriptFileStatus WriteScriptFile(const std::filesystem::path& path, std::string_view script_bytes);

// Reads `path` (opened read-only) up to its first zero byte. A missing,
// unreadable, non-regular or over-long file gives an error.
ScriptFileContents ReadScriptFile(const std::filesystem::path& path);

// A script file as the dialog's load and pelmar-cli take it: ReadScriptFile
// with every line end made a line feed (NormalizeLineEnds), since the
// compiler ends lines at line feeds only. The same file thus gives the same
// lines, and the same words, whichever way it is loaded.
ScriptFileContents ReadScriptText(const std::filesystem::path& path);

// The same for bytes read from elsewhere (pelmar-cli's standard input): up
// to the first zero byte, every line end made a line feed.
std::string ScriptTextFromBytes(std::string_view bytes);

}  // namespace pelmar
