/*
 * Checks that ReadDecimal reads a 32-bit integer the way atoi does: it skips leading whitespace,
 * takes one sign, clamps at the int32 limits and reports where reading stopped. It also checks
 * that Low16 keeps the low sixteen bits as a signed value.
 */
#include "platform/decimal_number.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

struct DecimalCase {
  const char* text;
  std::int32_t value;
  // Offset just past the last character read: a lone sign counts as read ("-" gives 1), but text
  // with no sign or digit gives 0.
  std::size_t end;
};

TEST(ReadDecimal, ReadsAsAtoiDoes) {
  const DecimalCase cases[] = {
      {"", 0, 0},
      {"0", 0, 1},
      {"42)", 42, 2},
      {"  \t\r\n\v\f17", 17, 9},
      {"-12", -12, 3},
      {"+7x", 7, 2},
      {"abc", 0, 0},
      {"-", 0, 1},
      {"- 5", 0, 1},
      {" 5 ,", 5, 2},
      {"2147483647", 2147483647, 10},
      {"2147483648", 2147483647, 10},
      {"99999999999999999999999", 2147483647, 23},
      {"-2147483648", -2147483647 - 1, 11},
      {"-2147483649", -2147483647 - 1, 11},
      {"007", 7, 3},
  };
  for (const auto& c : cases) {
    DecimalRead r = ReadDecimal(c.text);
    EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(r.end, c.end) << '"' << c.text << '"';
  }
}

TEST(ReadDecimal, StopsAtTheEndOfTheView) {
  std::string_view text("12345", 2);
  EXPECT_EQ(ReadDecimal(text).value, 12);
}

TEST(Low16, KeepsTheLowBitsAsSigned) {
  // 40000 is 0x9C40; its top bit is set, so it reads as 40000 - 65536 = -25536.
  EXPECT_EQ(Low16(40000), -25536);
  EXPECT_EQ(Low16(70000), 4464);
  EXPECT_EQ(Low16(-1), -1);
}

}  // namespace
}  // namespace pelmar
