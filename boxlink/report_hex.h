// A report as text: upper-case hex bytes separated by spaces. Used by the
// CLI's trace and the simulator's report log, so both read alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelmar {

inline std::string ReportHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace pelmar
