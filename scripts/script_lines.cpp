/*
 * Builds one script command line from the editor's field text, using one table row per
 * ScriptLineKind. Each row gives the keyword, whether the command takes one number or two, and
 * whether the numbers are cut to 16 bits. FormatScriptLine picks the row by the kind's value, and
 * AppendScriptLine only adds the result to the end of the text.
 */
#include "scripts/script_lines.h"

#include <array>
#include <cstdint>

#include "platform/decimal_number.h"

namespace pelmar {

namespace {

struct LineFormat {
  ScriptLineKind kind;
  std::string_view keyword;
  bool two_numbers;  // "keyword(a,b)" instead of "keyword(n)"
  bool cut_to_16_bits;
};

// One row per button, in ScriptLineKind order.
constexpr std::array<LineFormat, 11> kLineFormats{{
    {ScriptLineKind::kPress, "press", false, false},
    {ScriptLineKind::kDown, "down", false, false},
    {ScriptLineKind::kUp, "up", false, false},
    {ScriptLineKind::kMove, "move", true, true},
    {ScriptLineKind::kLeft, "left", false, true},
    {ScriptLineKind::kRight, "right", false, true},
    {ScriptLineKind::kMiddle, "middle", false, true},
    {ScriptLineKind::kSide1, "side1", false, true},
    {ScriptLineKind::kSide2, "side2", false, true},
    {ScriptLineKind::kWheel, "wheel", false, true},
    {ScriptLineKind::kDelay, "delay", true, false},
}};

constexpr bool RowsFollowKindOrder() {
  for (std::size_t i = 0; i < kLineFormats.size(); ++i) {
    if (static_cast<std::size_t>(kLineFormats[i].kind) != i) return false;
  }
  return true;
}
// Rows are looked up by the enum's value, so an enumerator added without a row at the same
// position fails to compile.
static_assert(RowsFollowKindOrder());

std::string FieldNumber(std::string_view field, bool cut_to_16_bits) {
  const std::int32_t value = Atoi(field);
  // The cut applies only to move, the buttons and wheel: "70000" gives 4464 there, while delay
  // keeps the full 32-bit value.
  return std::to_string(cut_to_16_bits ? std::int32_t{Low16(value)} : value);
}

}  // namespace

std::string FormatScriptLine(ScriptLineKind kind, std::string_view first_field, std::string_view second_field,
                             std::string_view line_end) {
  const LineFormat& format = kLineFormats[static_cast<std::size_t>(kind)];
  std::string line(format.keyword);
  line += '(';
  line += FieldNumber(first_field, format.cut_to_16_bits);
  // Only move and delay read the second field; for the others it is ignored even when it is given.
  if (format.two_numbers) {
    line += ',';
    line += FieldNumber(second_field, format.cut_to_16_bits);
  }
  line += ')';
  line += line_end;
  return line;
}

void AppendScriptLine(std::string& text, ScriptLineKind kind, std::string_view first_field,
                      std::string_view second_field, std::string_view line_end) {
  text += FormatScriptLine(kind, first_field, second_field, line_end);
}

}  // namespace pelmar
