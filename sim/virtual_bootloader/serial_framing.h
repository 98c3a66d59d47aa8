// The serial wrapping of bootloader frames, as the device sees it:
// requests come as 0x57 0xAB, the frame, and the 8-bit sum of the frame;
// replies go out as 0x55 0xAA, the frame, and the 8-bit sum of the frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pelmar::sim {

inline constexpr std::uint8_t kRequestSync0 = 0x57;
inline constexpr std::uint8_t kRequestSync1 = 0xAB;
inline constexpr std::uint8_t kReplySync0 = 0x55;
inline constexpr std::uint8_t kReplySync1 = 0xAA;

// Takes every complete request out of the front of `stream`, in order, and
// returns their frames. Bytes before a sync pair are dropped; a frame with
// a wrong checksum or an impossible length (over 1024 payload bytes) is
// dropped and counted in `bad`. An incomplete frame stays.
std::vector<std::vector<std::uint8_t>> TakeSerialRequests(std::vector<std::uint8_t>& stream,
                                                          unsigned& bad);

// The wire form of a reply frame; `bad_checksum` puts the sum off by one.
std::vector<std::uint8_t> WrapSerialReply(std::span<const std::uint8_t> frame, bool bad_checksum);

}  // namespace pelmar::sim
