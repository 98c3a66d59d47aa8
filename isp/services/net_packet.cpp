/*
 * Builds host packets as zero-filled byte vectors stamped with the host magic and the payload
 * length, and reads device packets by checking their header before returning the payload. Header
 * lays down the shared fields; each builder then adds the target or the sequence and copies the
 * payload after byte 12.
 */
#include "isp/services/net_packet.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace trelvi::netpacket {

namespace {

// Offset of the two bytes a device packet must hold as zero.
constexpr std::size_t kZeroAt = 2;

// The zero fill keeps bytes 2-3 at zero, and in a stream packet also bytes 8-9 and the unused
// payload area.
std::vector<std::uint8_t> Header(std::size_t total, std::size_t payload_size) {
  std::vector<std::uint8_t> packet(total, 0x00);
  std::copy(kHostMagic.begin(), kHostMagic.end(), packet.begin());
  pelmar::put_u16le(packet, kLengthAt, static_cast<std::uint16_t>(payload_size));
  return packet;
}

}  // namespace

std::vector<std::uint8_t> BroadcastPacket(const HardwareAddress& target, std::span<const std::uint8_t> payload) {
  if (payload.size() > kPayloadRoom) return {};
  std::vector<std::uint8_t> packet = Header(kHeaderSize + payload.size(), payload.size());
  std::copy(target.begin(), target.end(), packet.begin() + kTargetAt);
  std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
  return packet;
}

std::vector<std::uint8_t> StreamPacket(std::uint32_t sequence, std::span<const std::uint8_t> payload) {
  if (payload.size() > kPayloadRoom) return {};
  std::vector<std::uint8_t> packet = Header(kPacketSize, payload.size());
  pelmar::put_u32le(packet, kSequenceAt, sequence);
  std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
  return packet;
}

std::optional<std::span<const std::uint8_t>> DevicePayload(std::span<const std::uint8_t> received, std::size_t room) {
  if (received.size() < kHeaderSize || !std::equal(kDeviceMagic.begin(), kDeviceMagic.end(), received.begin()) ||
      received[kZeroAt] != 0 || received[kZeroAt + 1] != 0) {
    return std::nullopt;
  }
  const std::size_t length = pelmar::get_u16le(received, kLengthAt);
  if (length > kPayloadRoom || length > room || kHeaderSize + length > received.size()) return std::nullopt;
  // A view into `received`, valid only while those bytes live: 40 bytes arriving with length 20
  // give bytes 12-31.
  return received.subspan(kHeaderSize, length);
}

}  // namespace trelvi::netpacket
