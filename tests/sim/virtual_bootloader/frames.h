// Request frames built by hand for the simulator tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pelmar::sim::test {

// command, 16-bit little-endian payload length, payload
inline std::vector<std::uint8_t> Request(std::uint8_t command, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> f = {command, static_cast<std::uint8_t>(payload.size()),
                                 static_cast<std::uint8_t>(payload.size() >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

inline std::vector<std::uint8_t> IdentifyRequest(std::string_view signature,
                                                 std::uint8_t type = 0x00,
                                                 std::uint8_t series = 0x00) {
  std::vector<std::uint8_t> p = {type, series};
  p.insert(p.end(), signature.begin(), signature.end());
  return Request(0xA1, p);
}

inline std::vector<std::uint8_t> U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Serial wire form of a request: 0x57 0xAB, frame, 8-bit sum of the frame.
inline std::vector<std::uint8_t> SerialWire(const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> w = {0x57, 0xAB};
  std::uint8_t sum = 0;
  for (auto b : frame) {
    w.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  w.push_back(sum);
  return w;
}

}  // namespace pelmar::sim::test
