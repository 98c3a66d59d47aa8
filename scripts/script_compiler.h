// The script line language and its compiler: one command per line, each
// compiled into one 32-bit ScriptWord (little-endian, byte 0 the opcode).
// The compiler reads code page 936 bytes; lines end at line feeds only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pelmar {

using ScriptWord = std::uint32_t;

// Where a command's numbers go in its word.
enum class ScriptOperands {
  kByte2,          // one number, low 8 bits in byte 2 (keys)
  kByte3,          // one number, low 8 bits in byte 3 (buttons, wheel)
  kTwelveBitPair,  // two numbers, 12 bits each across bytes 1-3 (move, delay)
};

// One line form of the language.
struct ScriptCommand {
  std::string_view keyword;  // with its "(": a line must start with exactly this
  std::uint8_t opcode;       // byte 0 of the word
  ScriptOperands operands;
};

// The eleven line forms, in the order the compiler tries them.
std::span<const ScriptCommand> ScriptCommands();

// Words the box takes from one download; a script holds at most this many lines.
inline constexpr std::size_t kScriptWordCapacity = 16384;

// The process-wide buffer every compile fills and every download sends from.
struct ScriptWordBuffer {
  std::array<ScriptWord, kScriptWordCapacity> words{};
};

// The one ScriptWordBuffer of the process.
ScriptWordBuffer& GetScriptWordBuffer();

// Results of CompileScript besides a word count.
inline constexpr int kCompileUnreadable = -1;  // a line does not start with a command
inline constexpr int kCompileNoRoom = -2;      // more lines than kScriptWordCapacity (the download's out-of-space result)

// What the dialog shows for kCompileUnreadable (UTF-8).
inline constexpr std::string_view kUnreadableScriptMessage = "str中存在无法解析的字符。编译不通过";

struct CompileResult {
  int result;        // number of words compiled (>= 1), kCompileUnreadable or kCompileNoRoom
  std::size_t line;  // 1-based number of the line that stopped the compile; 0 on success
};

// Compiles the line that starts `rest`; `rest` runs on to the end of the whole
// text, which a move or delay line without a comma searches for its second
// number. Returns 0 when the line does not start with a command keyword.
ScriptWord CompileScriptLine(std::string_view rest);

// Zeroes `buffer`, then compiles `text` (code page 936, up to its first zero
// byte) into it from index 0, one word per line.
CompileResult CompileScript(std::string_view text, ScriptWordBuffer& buffer);

// The same into the process-wide buffer.
CompileResult CompileScript(std::string_view text);

}  // namespace pelmar
