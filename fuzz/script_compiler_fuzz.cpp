// The script compiler takes whatever text the editor or a file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scripts/script_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static pelmar::ScriptWordBuffer buffer;
  pelmar::CompileResult r = pelmar::CompileScript(text, buffer);
  if (r.result > static_cast<int>(pelmar::kScriptWordCapacity)) __builtin_trap();
  return 0;
}
