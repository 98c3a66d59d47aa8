// The serial transport: requests go out as 0x57 0xAB, the frame, the 8-bit
// sum of the frame; responses come as 0x55 0xAA, the frame, the 8-bit sum of
// everything after the prefix. Reads are bounded by the port's time-outs.
#pragma once

#include <cstdint>
#include <span>

namespace trelvi {

inline constexpr std::uint8_t kSerialRequestPrefix0 = 0x57;
inline constexpr std::uint8_t kSerialRequestPrefix1 = 0xAB;
inline constexpr std::uint8_t kSerialReplyPrefix0 = 0x55;
inline constexpr std::uint8_t kSerialReplyPrefix1 = 0xAA;

// Writes the wrapped frame in one write; true only when every byte went out.
bool SerialSendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length);

// Reads the wrapped response to `command`: the 6-byte header in up to 3
// reads (1 for an identify while the quick-probe flag is set), then payload
// and checksum in up to 3 reads; see transport.h for the contract.
bool SerialReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                        std::uint32_t& length);

}  // namespace trelvi
