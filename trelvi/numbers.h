// Numbers and byte strings on trelvi's command line: the whole text must be
// the number, in decimal or with 0x in hexadecimal, within its range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvi::cli {

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max);

// Hexadecimal digits, two per byte, optionally separated by '-', ':' or
// ' ' between bytes ("5A3C14", "5A-3C-14"). Empty optional for anything else.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Bytes as "5A-3C-14" (upper case, two digits each).
std::string HexBytesText(const std::uint8_t* bytes, std::size_t count, char separator = '-');

// A dotted IPv4 address in network byte order as IspOptions keeps it.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::string Ipv4Text(std::uint32_t network_order);

}  // namespace trelvi::cli
