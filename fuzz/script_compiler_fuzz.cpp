// The script compiler takes whatever text the editor or a file holds; the
// words it makes must come back from the decompiler as lines that compile
// to the same words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scripts/script_compiler.h"
#include "scripts/script_decompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static pelmar::ScriptWordBuffer buffer;
  static pelmar::ScriptWordBuffer again;
  pelmar::CompileResult r = pelmar::CompileScript(text, buffer);
  if (r.result > static_cast<int>(pelmar::kScriptWordCapacity)) __builtin_trap();
  if (r.result <= 0) return 0;
  const auto words = std::span<const pelmar::ScriptWord>(buffer.words).first(static_cast<std::size_t>(r.result));
  const pelmar::CompileResult back = pelmar::CompileScript(pelmar::DecompileScript(words), again);
  if (back.result != r.result || !std::equal(words.begin(), words.end(), again.words.begin())) __builtin_trap();
  return 0;
}
