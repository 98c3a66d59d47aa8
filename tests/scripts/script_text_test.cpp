/*
 * Tests how editor text, given here as UTF-8, becomes code page 936 script bytes with CR LF line
 * ends, the conversion back, and the check for characters that code page cannot hold.
 */
#include "scripts/script_text.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// "按下" (press down) in code page 936.
constexpr char kPressCp936[] = "\xB0\xB4\xCF\xC2";

// CR LF, a lone CR and a lone LF all become CR LF. A last line without an ending gets none, and
// empty text stays empty.
TEST(ScriptText, EditorTextBecomesScriptBytesWithCrLf) {
  struct Case {
    std::string editor;
    std::string script;
  } cases[] = {
      {"press(4) 按下\nup(4)\n", std::string("press(4) ") + kPressCp936 + "\r\nup(4)\r\n"},
      {"a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd"},
      {"\n\n", "\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EditorTextToScript(c.editor), c.script) << c.editor;
}

// LF-only and CR line ends both read as LF. The explicit length 16 puts a zero byte in, and
// reading stops at that zero.
TEST(ScriptText, ScriptBytesFromEitherPlatformBecomeEditorText) {
  struct Case {
    std::string script;
    std::string editor;
  } cases[] = {
      {std::string("press(4) ") + kPressCp936 + "\r\nup(4)\r\n", "press(4) 按下\nup(4)\n"},
      {"press(4)\nup(4)", "press(4)\nup(4)"},
      {"a\rb", "a\nb"},
      {std::string("press(4)\r\n\0up(4)", 16), "press(4)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptToEditorText(c.script), c.editor) << c.editor;
}

// An empty line and the code page bytes both survive the round trip exactly.
TEST(ScriptText, ScriptBytesSurviveTheEditorUnchanged) {
  const std::string script = std::string("press(4) ") + kPressCp936 + "\r\n\r\ndelay(1,2)\r\n";
  EXPECT_EQ(EditorTextToScript(ScriptToEditorText(script)), script);
}

TEST(ScriptText, TellsWhenACharacterHasNoCodePageForm) {
  // A literal "?" counts as fitting, while the four UTF-8 bytes of an emoji do not.
  EXPECT_TRUE(EditorTextFitsCodePage("press(4) 按下 ? \n"));
  EXPECT_FALSE(EditorTextFitsCodePage("press(4) \xF0\x9F\x98\x80"));  // an emoji
}

}  // namespace
}  // namespace pelmar
