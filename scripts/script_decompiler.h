// Script words back to script lines: the inverse of the compiler for every
// word a line can compile to. compile(decompile(words)) == words holds for
// all of them; a word no line gives (a zero word inside a script, or words
// of an unknown firmware's making) becomes a comment line with its hex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scripts/script_compiler.h"

namespace pelmar {

// The language has no comment lines: the compiler refuses every line that
// does not start with a command, and so a comment line too. That is on
// purpose: a word the decompiler could not turn into a line must not vanish
// quietly when the text is compiled again.
inline constexpr std::string_view kScriptCommentMark = "//";

// A word taken apart: its line form and the numbers as the line shows them
// (moves and the wheel signed, the rest unsigned).
struct DecodedWord {
  const ScriptCommand* command;
  std::int32_t first;
  std::int32_t second;  // move and delay only
};

// The line form `word` comes from, or nothing when no line compiles to it.
std::optional<DecodedWord> DecodeWord(ScriptWord word);

// The script line for `word` without a line end, or a comment line
// "// word 0x12345678: no script line gives it".
std::string DecompileWord(ScriptWord word);

// One line per word, each followed by `line_end`.
std::string DecompileScript(std::span<const ScriptWord> words, std::string_view line_end = "\r\n");

// `words` without the zero words that fill a stored script up to its whole
// chunk (the last command is the last non-zero word).
std::span<const ScriptWord> WithoutStoreFill(std::span<const ScriptWord> words);

}  // namespace pelmar
