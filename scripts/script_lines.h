// The editor's "->" buttons: each appends one command line, made from the
// text of its input field(s), at the end of the script text.
#pragma once

#include <string>
#include <string_view>

namespace pelmar {

// One "->" button, by the command it writes.
enum class ScriptLineKind { kPress, kDown, kUp, kMove, kLeft, kRight, kMiddle, kSide1, kSide2, kWheel, kDelay };

// How script lines end in script bytes and files.
inline constexpr std::string_view kScriptLineEnd = "\r\n";

// The line for `kind`: the field text(s) read as atoi reads them (no number
// gives 0), cut to 16 bits for move, the buttons and wheel, formatted in the
// command's form and ended by `line_end`. `second_field` is read by move and
// delay only.
std::string FormatScriptLine(ScriptLineKind kind, std::string_view first_field, std::string_view second_field = {},
                             std::string_view line_end = kScriptLineEnd);

// Appends FormatScriptLine(...) to the very end of `text`, wherever the caret is.
void AppendScriptLine(std::string& text, ScriptLineKind kind, std::string_view first_field,
                      std::string_view second_field = {}, std::string_view line_end = kScriptLineEnd);

}  // namespace pelmar
