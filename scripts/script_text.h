// The script editor holds UTF-8 text with "\n" line ends; the compiler and
// the .zandor files take code page 936 bytes with "\r\n" line ends. These two
// conversions are the only crossing between the two forms.
#pragma once

#include <string>
#include <string_view>

namespace pelmar {

// Every line end made a line feed: "\r\n" and a lone "\r" become "\n".
// Works on UTF-8 and code page 936 alike (no trail byte of either is CR or LF).
std::string NormalizeLineEnds(std::string_view text);

// Editor text (UTF-8; lines ended by "\n", "\r\n" or a lone "\r") -> script
// bytes (code page 936, every line end "\r\n"). A character the code page
// lacks becomes '?'.
std::string EditorTextToScript(std::string_view editor_text);

// Script bytes (code page 936, up to the first zero byte; lines ended by
// "\r\n", "\n" or a lone "\r") -> editor text (UTF-8, every line end "\n").
std::string ScriptToEditorText(std::string_view script_bytes);

// True when EditorTextToScript keeps every character of `editor_text`
// (no character would become '?').
bool EditorTextFitsCodePage(std::string_view editor_text);

}  // namespace pelmar
