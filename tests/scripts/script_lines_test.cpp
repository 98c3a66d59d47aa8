/*
 * Tests how FormatScriptLine builds one script line from a line kind and its field texts, and how
 * AppendScriptLine adds such a line to a text. CompileScriptLine from the compiler then checks
 * that each formatted line gives its own command word.
 */
#include "scripts/script_lines.h"

#include <gtest/gtest.h>

#include "scripts/script_compiler.h"

namespace pelmar {
namespace {

// In these cases an empty field gives 0, and " 7x" gives 7. Move, button and wheel values wrap to
// 16 bits: 40000 - 65536 = -25536, 70000 - 65536 = 4464, and 65536 gives 0. The delay's second
// field defaults to 0 and saturates at 2147483647.
TEST(ScriptLines, FieldsMakeTheirLines) {
  struct Case {
    ScriptLineKind kind;
    const char* first;
    const char* second;
    const char* line;
  } cases[] = {
      {ScriptLineKind::kPress, "4", "", "press(4)\r\n"},
      {ScriptLineKind::kPress, "70000", "", "press(70000)\r\n"},  // keys are not cut
      {ScriptLineKind::kPress, "", "", "press(0)\r\n"},
      {ScriptLineKind::kDown, " 7x", "", "down(7)\r\n"},
      {ScriptLineKind::kUp, "-3", "", "up(-3)\r\n"},
      {ScriptLineKind::kMove, "10", "-3", "move(10,-3)\r\n"},
      {ScriptLineKind::kMove, "40000", "70000", "move(-25536,4464)\r\n"},
      {ScriptLineKind::kLeft, "40000", "", "left(-25536)\r\n"},
      {ScriptLineKind::kRight, "1", "", "right(1)\r\n"},
      {ScriptLineKind::kMiddle, "65536", "", "middle(0)\r\n"},
      {ScriptLineKind::kSide1, "1", "", "side1(1)\r\n"},
      {ScriptLineKind::kSide2, "0", "", "side2(0)\r\n"},
      {ScriptLineKind::kWheel, "-1", "", "wheel(-1)\r\n"},
      {ScriptLineKind::kWheel, "70000", "", "wheel(4464)\r\n"},
      {ScriptLineKind::kDelay, "100", "", "delay(100,0)\r\n"},
      {ScriptLineKind::kDelay, "70000", "99999999999", "delay(70000,2147483647)\r\n"},  // delays are not cut
  };
  // On failure the expected line labels the case.
  for (const Case& c : cases) EXPECT_EQ(FormatScriptLine(c.kind, c.first, c.second), c.line) << c.line;
}

TEST(ScriptLines, EveryLineCompilesToItsCommand) {
  struct Case {
    ScriptLineKind kind;
    ScriptWord word;
  } cases[] = {
      {ScriptLineKind::kPress, 0x00010003}, {ScriptLineKind::kDown, 0x00010001}, {ScriptLineKind::kUp, 0x00010002},
      {ScriptLineKind::kMove, 0x02000110},  {ScriptLineKind::kLeft, 0x01000011}, {ScriptLineKind::kRight, 0x01000013},
      {ScriptLineKind::kMiddle, 0x01000012}, {ScriptLineKind::kSide1, 0x01000014}, {ScriptLineKind::kSide2, 0x01000015},
      {ScriptLineKind::kWheel, 0x01000016}, {ScriptLineKind::kDelay, 0x020001DE},
  };
  for (const Case& c : cases) {
    // Every kind gets the same two fields; the case for each kind shows which of them the compiled
    // word has to reflect.
    const std::string line = FormatScriptLine(c.kind, "1", "2");
    EXPECT_EQ(CompileScriptLine(line), c.word) << line;
  }
}

// Without a fifth argument the line ends in CR LF; "\n" replaces that ending for the one line
// only.
TEST(ScriptLines, AppendGoesToTheEndOfTheText) {
  std::string text = "up(4)\r\n";
  AppendScriptLine(text, ScriptLineKind::kPress, "4");
  AppendScriptLine(text, ScriptLineKind::kMove, "1", "2", "\n");
  EXPECT_EQ(text, "up(4)\r\npress(4)\r\nmove(1,2)\n");
}

}  // namespace
}  // namespace pelmar
