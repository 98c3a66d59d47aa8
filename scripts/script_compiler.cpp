#include "scripts/script_compiler.h"

#include "platform/decimal_number.h"

namespace pelmar {

namespace {

constexpr std::array<ScriptCommand, 11> kCommands{{
    {"press(", 0x03, ScriptOperands::kByte2},
    {"down(", 0x01, ScriptOperands::kByte2},
    {"up(", 0x02, ScriptOperands::kByte2},
    {"move(", 0x10, ScriptOperands::kTwelveBitPair},
    {"left(", 0x11, ScriptOperands::kByte3},
    {"right(", 0x13, ScriptOperands::kByte3},
    {"middle(", 0x12, ScriptOperands::kByte3},
    {"side1(", 0x14, ScriptOperands::kByte3},
    {"side2(", 0x15, ScriptOperands::kByte3},
    {"wheel(", 0x16, ScriptOperands::kByte3},
    {"delay(", 0xDE, ScriptOperands::kTwelveBitPair},
}};

constexpr std::uint32_t kByteMask = 0xFF;
constexpr std::uint32_t kNibbleMask = 0x0F;
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kBitsPerNibble = 4;

constexpr ScriptWord MakeWord(std::uint8_t opcode, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3) {
  return opcode | (b1 & kByteMask) << kBitsPerByte | (b2 & kByteMask) << (2 * kBitsPerByte) |
         (b3 & kByteMask) << (3 * kBitsPerByte);
}

// Finds the first comma at or after a position; positions only grow within
// one compile, so the text is searched once however many lines lack a comma.
class CommaFinder {
 public:
  explicit CommaFinder(std::string_view text) : text_(text) {}
  std::size_t FindFrom(std::size_t from) {
    if (!searched_ || (cached_ != std::string_view::npos && cached_ < from)) {
      cached_ = text_.find(',', from);
      searched_ = true;
    }
    return cached_;
  }

 private:
  std::string_view text_;
  std::size_t cached_ = std::string_view::npos;
  bool searched_ = false;
};

// Compiles the line at `start` of `text`.
ScriptWord CompileLineAt(std::string_view text, std::size_t start, CommaFinder& commas) {
  const std::string_view rest = text.substr(start);
  for (const ScriptCommand& command : kCommands) {
    if (!rest.starts_with(command.keyword)) continue;
    const auto first = static_cast<std::uint32_t>(ReadDecimal(rest.substr(command.keyword.size())).value);
    switch (command.operands) {
      case ScriptOperands::kByte2:
        return MakeWord(command.opcode, 0, first, 0);
      case ScriptOperands::kByte3:
        return MakeWord(command.opcode, 0, 0, first);
      case ScriptOperands::kTwelveBitPair: {
        // The second number follows the first comma from the line's start on,
        // wherever it is; with no comma left in the text it is 0.
        const std::size_t comma = commas.FindFrom(start);
        const auto second = comma == std::string_view::npos
                                ? 0u
                                : static_cast<std::uint32_t>(ReadDecimal(text.substr(comma + 1)).value);
        const std::uint32_t high_nibbles = ((first >> kBitsPerByte) & kNibbleMask) |
                                           ((second >> kBitsPerByte) & kNibbleMask) << kBitsPerNibble;
        return MakeWord(command.opcode, first, high_nibbles, second);
      }
    }
  }
  return 0;
}

}  // namespace

std::span<const ScriptCommand> ScriptCommands() { return kCommands; }

ScriptWordBuffer& GetScriptWordBuffer() {
  static ScriptWordBuffer buffer;
  return buffer;
}

ScriptWord CompileScriptLine(std::string_view rest) {
  CommaFinder commas(rest);
  return CompileLineAt(rest, 0, commas);
}

CompileResult CompileScript(std::string_view text, ScriptWordBuffer& buffer) {
  buffer.words.fill(0);
  text = text.substr(0, text.find('\0'));  // the text is a zero-terminated string
  CommaFinder commas(text);
  std::size_t count = 0;
  std::size_t start = 0;
  // Even an empty text has one (empty) line, which fails like any other.
  do {
    const ScriptWord word = CompileLineAt(text, start, commas);
    if (word == 0) return {kCompileUnreadable, count + 1};
    if (count == kScriptWordCapacity) return {kCompileNoRoom, count + 1};
    buffer.words[count++] = word;
    const std::size_t line_feed = text.find('\n', start);
    if (line_feed == std::string_view::npos) break;
    start = line_feed + 1;
  } while (start < text.size());
  return {static_cast<int>(count), 0};
}

CompileResult CompileScript(std::string_view text) { return CompileScript(text, GetScriptWordBuffer()); }

}  // namespace pelmar
