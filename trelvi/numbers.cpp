/*
 * Parses and formats the command line's numbers, hex byte strings and IPv4 addresses. DigitValue
 * serves both the unsigned parser and the hex byte parser, and the IPv4 pair works in network byte
 * order through inet_pton and inet_ntop.
 */
#include "numbers.h"

#include <arpa/inet.h>

#include <cstdio>

namespace trelvi::cli {

namespace {

constexpr std::uint64_t kDecimalBase = 10;
constexpr std::uint64_t kHexBase = 16;

// Letters are accepted in either case, then digits at or above the base are refused, so 'a' fails
// in decimal.
std::optional<unsigned> DigitValue(char c, std::uint64_t base) {
  unsigned v = 0;
  if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
  else return std::nullopt;
  if (v >= base) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  std::uint64_t base = kDecimalBase;
  // The prefix is taken only when something follows it; "0x" alone stays decimal and fails at 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = kHexBase;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = DigitValue(c, base);
    // value*base + digit fits under max exactly when value <= (max - digit) / base. With max 255,
    // "256" reaches value 25 and digit 6; (255-6)/10 is 24, so it is refused.
    if (!digit || value > (max - *digit) / base) return std::nullopt;
    value = value * base + *digit;
  }
  return value;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    // One separator is skipped, only before a pair after the first byte, so a leading ':' or an
    // odd digit count fails.
    if (!bytes.empty() && (text[i] == '-' || text[i] == ':' || text[i] == ' ')) ++i;
    if (i + 2 > text.size()) return std::nullopt;
    const auto high = DigitValue(text[i], kHexBase);
    const auto low = DigitValue(text[i + 1], kHexBase);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*high * kHexBase + *low));
    i += 2;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::string HexBytesText(const std::uint8_t* bytes, std::size_t count, char separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    // A '\0' separator means none.
    if (i != 0 && separator != '\0') out.push_back(separator);
    out += pair;
  }
  return out;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  in_addr address{};
  // s_addr is kept in network order, as inet_pton writes it.
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

std::string Ipv4Text(std::uint32_t network_order) {
  in_addr address{};
  address.s_addr = network_order;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace trelvi::cli
