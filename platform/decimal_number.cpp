/*
 * Parses a decimal prefix the way atoi does, but clamps the result to the signed 32-bit range
 * instead of overflowing.
 */
#include "platform/decimal_number.h"

#include <limits>

namespace pelmar {

namespace {
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

DecimalRead ReadDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude in 64 bits and stop growing once past the bound.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Growth stops once past 2^31, so magnitude stays at most 2^31 * 10 + 9 and fits 64 bits;
    // 99999999999 clamps to the maximum.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
    ++i;
  }
  std::int64_t v = negative ? -magnitude : magnitude;
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
  // With no digits, end lies after the white space and sign: " -x" gives 0 and 2.
  return {static_cast<std::int32_t>(v), i};
}

}  // namespace pelmar
