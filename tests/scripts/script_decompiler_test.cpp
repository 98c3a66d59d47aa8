#include "scripts/script_decompiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace pelmar {
namespace {

// Byte 0 is the lowest, so Word(0x03, 0, 0x04, 0) is 0x00040003.
ScriptWord Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return ScriptWord{b0} | ScriptWord{b1} << 8 | ScriptWord{b2} << 16 | ScriptWord{b3} << 24;
}

// compile(decompile(words)) == words, checked through the real compiler.
void ExpectRoundTrip(const std::vector<ScriptWord>& words) {
  // One static buffer is reused across calls; only the first words.size() words are compared.
  static ScriptWordBuffer buffer;
  const CompileResult back = CompileScript(DecompileScript(words), buffer);
  ASSERT_EQ(back.result, static_cast<int>(words.size())) << DecompileScript(words);
  for (std::size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(buffer.words[i], words[i]) << DecompileWord(words[i]);
  }
}

TEST(ScriptDecompiler, WorkedWordsGiveTheirLines) {
  // Move and delay pack two 12-bit numbers: the first in byte 1 plus the low nibble of byte 2, the
  // second in the high nibble of byte 2 plus byte 3. For a move they are signed, so Word(0x10,
  // 0xB8, 0x0B, 0) gives 0xBB8 = 3000, minus 4096, which is -1096.
  const struct {
    ScriptWord word;
    const char* line;
  } cases[] = {
      {Word(0x03, 0, 0x04, 0), "press(4)"},         {Word(0x01, 0, 0xE1, 0), "down(225)"},
      {Word(0x02, 0, 0x04, 0), "up(4)"},             {Word(0x11, 0, 0, 0x01), "left(1)"},
      {Word(0x12, 0, 0, 0x01), "middle(1)"},         {Word(0x13, 0, 0, 0x01), "right(1)"},
      {Word(0x14, 0, 0, 0xC8), "side1(200)"},        {Word(0x15, 0, 0, 0), "side2(0)"},
      {Word(0x16, 0, 0, 0xFF), "wheel(-1)"},         {Word(0x10, 0xFB, 0x0F, 0x0A), "move(-5,10)"},
      {Word(0xDE, 0x64, 0x00, 0xC8), "delay(100,200)"}, {Word(0xDE, 0xE8, 0xB3, 0xB8), "delay(1000,3000)"},
      {Word(0x10, 0xB8, 0x0B, 0), "move(-1096,0)"},  {Word(0x03, 0, 0, 0), "press(0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecompileWord(c.word), c.line);
}

// Every word a line can give, form by form: all one-byte operands, every
// 12-bit value on each side of the two-number forms, and random pairs.
TEST(ScriptDecompiler, EveryWordTheCompilerMakesComesBack) {
  std::vector<ScriptWord> words;
  // Key opcodes 0x01 to 0x03 carry their operand in byte 2, and opcodes 0x11 to 0x16 in byte 3;
  // all 256 values are tried.
  for (int n = 0; n < 256; ++n) {
    const auto b = static_cast<std::uint8_t>(n);
    for (std::uint8_t key : {std::uint8_t{0x01}, std::uint8_t{0x02}, std::uint8_t{0x03}}) words.push_back(Word(key, 0, b, 0));
    for (std::uint8_t button = 0x11; button <= 0x16; ++button) words.push_back(Word(button, 0, 0, b));
  }
  // Fixed seeds give the same words on every run.
  std::mt19937 random(18);
  for (std::uint32_t opcode : {0x10u, 0xDEu}) {
    for (std::uint32_t v = 0; v < 4096; ++v) {
      const auto other = static_cast<std::uint32_t>(random() & 0xFFF);
      // Each 12-bit v appears once as the first number and once as the second, each time beside a
      // random other number.
      words.push_back(opcode | (v & 0xFF) << 8 | ((v >> 8) | (other >> 8) << 4) << 16 | (other & 0xFF) << 24);
      words.push_back(opcode | (other & 0xFF) << 8 | ((other >> 8) | (v >> 8) << 4) << 16 | (v & 0xFF) << 24);
    }
    // Any 24 random operand bits also make a move or delay word that must come back.
    for (int i = 0; i < 20000; ++i) words.push_back(opcode | static_cast<std::uint32_t>(random() & 0xFFFFFF) << 8);
  }
  // Slices no longer than the compiler's buffer.
  for (std::size_t at = 0; at < words.size(); at += kScriptWordCapacity) {
    ExpectRoundTrip({words.begin() + static_cast<std::ptrdiff_t>(at),
                     words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), at + kScriptWordCapacity))});
  }
}

// Scripts written the many ways the compiler accepts: out-of-range and
// signed numbers, spaces, junk after the number, a missing parenthesis.
TEST(ScriptDecompiler, GeneratedScriptsComeBack) {
  std::mt19937 random(2018);
  const char* keywords[] = {"press(", "down(", "up(", "move(", "left(", "right(", "middle(",
                            "side1(", "side2(", "wheel(", "delay("};
  const char* tails[] = {")", "", ") junk", ")\r", " )"};
  auto number = [&] {
    switch (random() % 4) {
      case 0: return std::to_string(static_cast<int>(random() % 600) - 300);
      case 1: return std::to_string(static_cast<std::int32_t>(random()));
      case 2: return " +" + std::to_string(random() % 5000);
      default: return std::to_string(random() % 4096);
    }
  };
  for (int script = 0; script < 200; ++script) {
    std::string text;
    // Numbers include negatives, full int32 values and values beyond 12 bits, to reach the
    // compiler's wrapping and saturation.
    const int lines = 1 + static_cast<int>(random() % 60);
    for (int l = 0; l < lines; ++l) {
      const std::string keyword = keywords[random() % 11];
      text += keyword + number();
      if (keyword == "move(" || keyword == "delay(") text += "," + number();
      text += tails[random() % 5];
      text += "\r\n";
    }
    static ScriptWordBuffer buffer;
    const CompileResult compiled = CompileScript(text, buffer);
    ASSERT_GT(compiled.result, 0) << text;
    ExpectRoundTrip({buffer.words.begin(), buffer.words.begin() + compiled.result});
  }
}

TEST(ScriptDecompiler, TheFuzzCorpusComesBack) {
  const std::filesystem::path corpus = std::filesystem::path(PELMAR_SOURCE_DIR) / "fuzz/corpus/script_compiler";
  int compiled_files = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    static ScriptWordBuffer buffer;
    const CompileResult compiled = CompileScript(text.str(), buffer);
    // Files that do not compile are skipped; requiring at least three keeps an empty or unreadable
    // corpus from passing.
    if (compiled.result <= 0) continue;
    SCOPED_TRACE(file.path().string());
    ExpectRoundTrip({buffer.words.begin(), buffer.words.begin() + compiled.result});
    ++compiled_files;
  }
  EXPECT_GE(compiled_files, 3);
}

// A word no line gives is a comment with its hex, which the compiler refuses
// at its line, so it never vanishes quietly from a script compiled again.
TEST(ScriptDecompiler, OtherWordsBecomeCommentsTheCompilerRefuses) {
  const ScriptWord others[] = {0x00000000, 0x00000004, 0x01010401, 0x11000100, 0x16FF0001, 0xFFFFFFFF};
  for (ScriptWord word : others) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(DecodeWord(word).has_value());
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", word);
    EXPECT_EQ(DecompileWord(word), std::string("// word ") + hex + ": no script line gives it");
    const std::vector<ScriptWord> script = {Word(0x03, 0, 4, 0), word};
    const CompileResult back = CompileScript(DecompileScript(script));
    EXPECT_EQ(back.result, kCompileUnreadable);
    EXPECT_EQ(back.line, 2u);
  }
  // Any 32-bit word: a line that compiles back to it, or such a comment.
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    const auto word = static_cast<ScriptWord>(random());
    const std::string line = DecompileWord(word);
    if (DecodeWord(word)) {
      EXPECT_EQ(CompileScriptLine(line), word) << line;
    } else {
      EXPECT_EQ(line.rfind("// ", 0), 0u);
    }
  }
}

TEST(ScriptDecompiler, StoreFillIsDroppedOnlyAtTheEnd) {
  // Zero words between commands stay; only the trailing run is dropped, so five words leave three
  // and all zeros leave none.
  const std::vector<ScriptWord> stored = {Word(0x03, 0, 4, 0), 0, Word(0x03, 0, 5, 0), 0, 0};
  EXPECT_EQ(WithoutStoreFill(stored).size(), 3u);
  EXPECT_EQ(WithoutStoreFill(std::vector<ScriptWord>(32, 0)).size(), 0u);
}

}  // namespace
}  // namespace pelmar
