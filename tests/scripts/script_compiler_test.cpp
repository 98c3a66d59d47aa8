#include "scripts/script_compiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pelmar {
namespace {

// A word as its four bytes from byte 0, e.g. "03 00 04 00".
std::string Bytes(ScriptWord word) {
  char text[12];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu,
                word >> 24);
  return text;
}

TEST(CompileScriptLine, LinesGiveTheirWords) {
  struct Case {
    const char* line;
    const char* bytes;
  } cases[] = {
      // the worked words
      {"press(4)", "03 00 04 00"},
      {"left(1)", "11 00 00 01"},
      {"wheel(-1)", "16 00 00 FF"},
      {"move(-5,10)", "10 FB 0F 0A"},
      {"delay(100,200)", "DE 64 00 C8"},
      {"delay(1000,3000)", "DE E8 B3 B8"},
      // every other opcode, with the buttons' own order
      {"down(4)", "01 00 04 00"},
      {"up(4)", "02 00 04 00"},
      {"middle(1)", "12 00 00 01"},
      {"right(1)", "13 00 00 01"},
      {"side1(1)", "14 00 00 01"},
      {"side2(1)", "15 00 00 01"},
      // low 8 bits, 12-bit wrap, saturation before the cut
      {"press(260)", "03 00 04 00"},
      {"move(3000,0)", "10 B8 0B 00"},
      {"delay(5000,5000)", "DE 88 33 88"},
      {"move(99999999999,-99999999999)", "10 FF 0F 00"},
      // the number reader: spaces, signs, no digits, no closing parenthesis, tails
      {"move( 5 , 7)", "10 05 00 07"},
      {"move(+5,\t-1)", "10 05 F0 FF"},
      {"wheel(abc)", "16 00 00 00"},
      {"press(4", "03 00 04 00"},
      {"press(4) then anything, 9", "03 00 04 00"},
      // not a command
      {"", "00 00 00 00"},
      {" press(4)", "00 00 00 00"},
      {"Press(4)", "00 00 00 00"},
      {"press 4", "00 00 00 00"},
      {"press4)", "00 00 00 00"},
      {"pres(4)", "00 00 00 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(CompileScriptLine(c.line)), c.bytes) << c.line;
}

TEST(CompileScript, ResultsAndWords) {
  struct Case {
    std::string text;
    int result;
    std::size_t line;
    std::vector<std::string> words;  // expected from index 0 on success
  } cases[] = {
      {"", -1, 1, {}},
      {"press(4)\r\n\r\nup(4)", -1, 2, {}},
      {"press(4)\r\nup(4)\r\nbad\r\n", -1, 3, {}},
      {" press(4)", -1, 1, {}},
      {"press(4)", 1, 0, {"03 00 04 00"}},
      {"press(4)\r\n", 1, 0, {"03 00 04 00"}},
      {"press(4)\r\n\r\n", -1, 2, {}},
      {"press(4\r\nup(5)\r\n", 2, 0, {"03 00 04 00", "02 00 05 00"}},
      // lines end at line feeds only: a lone CR is part of the line's tail
      {"press(4)\nup(5)", 2, 0, {"03 00 04 00", "02 00 05 00"}},
      {"press(4)\rup(5)", 1, 0, {"03 00 04 00"}},
      // a move without a comma takes the number after the next comma in the text
      {"move(1)\r\ndelay(2,3)", 2, 0, {"10 01 00 03", "DE 02 00 03"}},
      // ... and 0 when no comma follows
      {"move(7)", 1, 0, {"10 07 00 00"}},
      {"delay(2,3)\r\nmove(7)\r\n", 2, 0, {"DE 02 00 03", "10 07 00 00"}},
      // the text ends at its first zero byte
      {std::string("press(4)\r\n\0garbage", 18), 1, 0, {"03 00 04 00"}},
  };
  auto buffer = std::make_unique<ScriptWordBuffer>();
  for (const Case& c : cases) {
    const CompileResult r = CompileScript(c.text, *buffer);
    EXPECT_EQ(r.result, c.result) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
    for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Bytes(buffer->words[i]), c.words[i]) << c.text;
  }
}

TEST(CompileScript, ZeroesTheWholeBufferFirst) {
  ScriptWordBuffer& buffer = GetScriptWordBuffer();
  buffer.words.back() = 0xDEADBEEF;
  ASSERT_EQ(CompileScript("press(4)\r\nup(4)\r\ndown(4)\r\n").result, 3);
  ASSERT_EQ(CompileScript("left(1)").result, 1);
  EXPECT_EQ(Bytes(buffer.words[0]), "11 00 00 01");
  for (std::size_t i = 1; i < kScriptWordCapacity; ++i) ASSERT_EQ(buffer.words[i], 0u) << i;
}

std::string Lines(std::size_t count, const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line;
  return text;
}

TEST(CompileScript, FullBufferFitsAndOneLineMoreIsRefused) {
  auto buffer = std::make_unique<ScriptWordBuffer>();  // on the heap, so a write past it is caught
  const CompileResult full = CompileScript(Lines(kScriptWordCapacity, "move(1,2)\r\n"), *buffer);
  EXPECT_EQ(full.result, static_cast<int>(kScriptWordCapacity));
  EXPECT_EQ(Bytes(buffer->words.back()), "10 01 00 02");

  const CompileResult over = CompileScript(Lines(kScriptWordCapacity, "press(4)\r\n") + "up(5)", *buffer);
  EXPECT_EQ(over.result, kCompileNoRoom);
  EXPECT_EQ(over.line, kScriptWordCapacity + 1);
  EXPECT_EQ(Bytes(buffer->words.back()), "03 00 04 00");

  // An unreadable line is named even past the buffer's end.
  const CompileResult bad = CompileScript(Lines(kScriptWordCapacity, "press(4)\r\n") + "bad", *buffer);
  EXPECT_EQ(bad.result, kCompileUnreadable);
  EXPECT_EQ(bad.line, kScriptWordCapacity + 1);
}

TEST(CompileScript, CommaSearchStopsAtTheEndOfTheText) {
  // Every move lacks a comma and a long tail follows: the second numbers are
  // all 0, and the search never reads past the text (checked by the sanitizers).
  const std::string text = Lines(kScriptWordCapacity - 1, "move(1)\r\n") + "wheel(1)" + std::string(100000, ' ');
  auto buffer = std::make_unique<ScriptWordBuffer>();
  const CompileResult r = CompileScript(std::string_view(text), *buffer);
  ASSERT_EQ(r.result, static_cast<int>(kScriptWordCapacity));
  EXPECT_EQ(Bytes(buffer->words[kScriptWordCapacity - 2]), "10 01 00 00");
}

}  // namespace
}  // namespace pelmar
