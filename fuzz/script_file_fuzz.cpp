// A script file as the dialog's load and pelmar-cli read it (ReadScriptText:
// up to the first zero byte, every line end a line feed), then shown in the
// editor (code page 936 to UTF-8); and the same bytes taken as editor text
// and saved (UTF-8 to code page 936). Any bytes at all: the load never
// fails on them, keeps every byte before the first zero but the carriage
// returns of line ends, and the editor only ever holds UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "scripts/script_file.h"
#include "scripts/script_text.h"

namespace {

const std::filesystem::path& ScratchFile() {
  static const std::filesystem::path path = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("pelmar-fuzz-script-" + std::to_string(getpid()) + std::string(pelmar::kScriptFileExtension));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(ScratchFile(), ignored);
    });
    return p;
  }();
  return path;
}

// The file's text as the load must give it, worked out apart from it.
std::string Expected(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  return text;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return false;
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

void CheckEditorText(const std::string& editor) {
  if (!IsUtf8(editor) || editor.find('\r') != std::string::npos || editor.find('\0') != std::string::npos) {
    __builtin_trap();
  }
  // What the editor holds and the code page has, a save and a load keep.
  if (pelmar::EditorTextFitsCodePage(editor) &&
      pelmar::ScriptToEditorText(pelmar::EditorTextToScript(editor)) != editor) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) __builtin_trap();
  }
  const pelmar::ScriptFileContents loaded = pelmar::ReadScriptText(ScratchFile());
  if (!loaded.status.ok || loaded.script_bytes != Expected(bytes)) __builtin_trap();
  if (pelmar::ScriptTextFromBytes(bytes) != loaded.script_bytes) __builtin_trap();  // pelmar-cli's standard input
  CheckEditorText(pelmar::ScriptToEditorText(loaded.script_bytes));

  // The same bytes typed or pasted into the editor, then saved.
  const std::string saved = pelmar::EditorTextToScript(bytes);
  CheckEditorText(pelmar::ScriptToEditorText(saved));
  return 0;
}
