#include "scripts/script_text.h"

#include "platform/code_page.h"

namespace pelmar {

namespace {

// Every line end of `text` ("\r\n", "\n" or a lone "\r") replaced by `line_end`.
std::string WithLineEnds(std::string_view text, std::string_view line_end) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string NormalizeLineEnds(std::string_view text) { return WithLineEnds(text, "\n"); }

std::string EditorTextToScript(std::string_view editor_text) {
  // Line ends are ASCII in both encodings, so they can be set before converting.
  return Utf8ToCp936(WithLineEnds(editor_text, "\r\n"));
}

std::string ScriptToEditorText(std::string_view script_bytes) {
  script_bytes = script_bytes.substr(0, script_bytes.find('\0'));
  // A trail byte of a double-byte character is never CR or LF (those start at 0x40).
  return Cp936ToUtf8(NormalizeLineEnds(script_bytes));
}

bool EditorTextFitsCodePage(std::string_view editor_text) {
  return Cp936ToUtf8(Utf8ToCp936(editor_text)) == editor_text;
}

}  // namespace pelmar
