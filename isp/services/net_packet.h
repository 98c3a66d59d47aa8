// NetPacket: the unit of every datagram and every TCP read and write of the
// network transport (little-endian):
//
//   0  2  magic: 0x57 0xAB from the host, 0x55 0xAA from a device
//   2  2  zero
//   4  6  broadcast requests: the target's hardware address;
//         TCP packets: the 32-bit sequence number, then two zero bytes
//   10 2  payload length
//   12 n  payload
//
// A broadcast datagram is 12 + n bytes; a TCP packet always 524 (the payload
// area of 512 bytes is padded with zeros). Building and reading packets knows
// nothing of sockets or of the library's state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trelvi::netpacket {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kPayloadRoom = 512;
inline constexpr std::size_t kPacketSize = kHeaderSize + kPayloadRoom;  // every TCP packet
inline constexpr std::size_t kTargetAt = 4;
inline constexpr std::size_t kSequenceAt = 4;
inline constexpr std::size_t kLengthAt = 10;

inline constexpr std::array<std::uint8_t, 2> kHostMagic = {0x57, 0xAB};
inline constexpr std::array<std::uint8_t, 2> kDeviceMagic = {0x55, 0xAA};

using HardwareAddress = std::array<std::uint8_t, 6>;

// A broadcast request to the device with `target` as its hardware address:
// 12 + n bytes. Empty when the payload does not fit a packet.
std::vector<std::uint8_t> BroadcastPacket(const HardwareAddress& target, std::span<const std::uint8_t> payload);

// A TCP packet with `sequence`: always kPacketSize bytes. Empty when the
// payload does not fit.
std::vector<std::uint8_t> StreamPacket(std::uint32_t sequence, std::span<const std::uint8_t> payload);

// The payload of a packet from a device. `received` holds the bytes that
// arrived (a TCP packet may be cut short); `room` is what the caller can
// take. Nothing when the packet does not start with the device magic and
// two zero bytes, when its payload length is above kPayloadRoom or `room`,
// or when its payload did not arrive in full (missing bytes are never taken
// as data).
std::optional<std::span<const std::uint8_t>> DevicePayload(std::span<const std::uint8_t> received, std::size_t room);

}  // namespace trelvi::netpacket
