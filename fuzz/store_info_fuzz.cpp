// The store's read-out takes the directory as the box answers it: any bytes
// at all, names without a terminator included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "scripts/script_directory.h"
#include "scripts/script_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmar::DirectoryBytes replies{};
  std::copy_n(data, std::min(size, replies.size()), replies.begin());
  const pelmar::ScriptDirectory directory = pelmar::DirectoryFromBytes(replies);
  if (pelmar::DirectoryToBytes(directory) != replies) __builtin_trap();
  const std::string text = pelmar::FormatStoreInfo(directory);
  // A name never reaches past its field, and the text never ends early.
  if (text.find('\0') != std::string::npos) __builtin_trap();
  const std::string shown = pelmar::ScriptToEditorText(text);
  if (shown.empty()) __builtin_trap();
  return 0;
}
