#include "scripts/script_decompiler.h"

#include <cstdio>

namespace pelmar {

namespace {

constexpr unsigned kBitsPerByte = 8;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr std::uint32_t kNibbleMask = 0x0F;
constexpr unsigned kBitsPerNibble = 4;
// 12-bit 0xFFF (4095) is at least 0x800, so `Signed` gives 4095 − 4096 = −1; a byte 0xFF gives −1
// the same way.
constexpr std::int32_t kTwelveBitSign = 0x800;
constexpr std::int32_t kTwelveBitRange = 0x1000;
constexpr std::int32_t kByteSign = 0x80;
constexpr std::int32_t kByteRange = 0x100;
// Only the wheel among the one-number forms, and only move among the pairs, are shown signed;
// delay and buttons stay unsigned.
constexpr std::uint8_t kWheelOpcode = 0x16;
constexpr std::uint8_t kMoveOpcode = 0x10;

std::uint32_t Byte(ScriptWord word, unsigned index) { return (word >> (index * kBitsPerByte)) & kByteMask; }

std::int32_t Signed(std::int32_t value, std::int32_t sign, std::int32_t range) {
  return value >= sign ? value - range : value;
}

}  // namespace

std::optional<DecodedWord> DecodeWord(ScriptWord word) {
  const auto opcode = static_cast<std::uint8_t>(Byte(word, 0));
  const std::uint32_t b1 = Byte(word, 1), b2 = Byte(word, 2), b3 = Byte(word, 3);
  for (const ScriptCommand& command : ScriptCommands()) {
    if (command.opcode != opcode) continue;
    switch (command.operands) {
      case ScriptOperands::kByte2:
        // A non-zero byte the compiler always leaves at 0 means no line gives this word.
        if (b1 != 0 || b3 != 0) return std::nullopt;
        return DecodedWord{&command, static_cast<std::int32_t>(b2), 0};
      case ScriptOperands::kByte3: {
        if (b1 != 0 || b2 != 0) return std::nullopt;
        const auto n = static_cast<std::int32_t>(b3);
        return DecodedWord{&command, opcode == kWheelOpcode ? Signed(n, kByteSign, kByteRange) : n, 0};
      }
      case ScriptOperands::kTwelveBitPair: {
        // The reverse of the compiler's packing: byte 2's low nibble holds bits 8-11 of the first
        // number and its high nibble those of the second. b1 = 0x34, b2 = 0x21, b3 = 0x56 give
        // 0x134 and 0x256.
        auto a = static_cast<std::int32_t>(b1 | (b2 & kNibbleMask) << kBitsPerByte);
        auto b = static_cast<std::int32_t>(b3 | (b2 >> kBitsPerNibble) << kBitsPerByte);
        if (opcode == kMoveOpcode) {
          a = Signed(a, kTwelveBitSign, kTwelveBitRange);
          b = Signed(b, kTwelveBitSign, kTwelveBitRange);
        }
        return DecodedWord{&command, a, b};
      }
    }
  }
  // The zero word lands here, since no command has opcode 0.
  return std::nullopt;
}

std::string DecompileWord(ScriptWord word) {
  const std::optional<DecodedWord> decoded = DecodeWord(word);
  char text[64];
  if (!decoded) {
    std::snprintf(text, sizeof text, "%.*s word 0x%08X: no script line gives it",
                  static_cast<int>(kScriptCommentMark.size()), kScriptCommentMark.data(), word);
    return text;
  }
  std::string line(decoded->command->keyword);
  if (decoded->command->operands == ScriptOperands::kTwelveBitPair) {
    // A move of −1 and 5 prints as "move(-1,5)" once the keyword is in front.
    std::snprintf(text, sizeof text, "%d,%d)", decoded->first, decoded->second);
  } else {
    std::snprintf(text, sizeof text, "%d)", decoded->first);
  }
  return line + text;
}

std::string DecompileScript(std::span<const ScriptWord> words, std::string_view line_end) {
  std::string text;
  for (ScriptWord word : words) {
    text += DecompileWord(word);
    text += line_end;
  }
  return text;
}

// Only trailing zeros go; zero words between commands stay and become comment lines, and an
// all-zero span gives an empty one.
std::span<const ScriptWord> WithoutStoreFill(std::span<const ScriptWord> words) {
  std::size_t end = words.size();
  while (end > 0 && words[end - 1] == 0) --end;
  return words.first(end);
}

}  // namespace pelmar
