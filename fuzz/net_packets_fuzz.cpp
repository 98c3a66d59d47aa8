// Reply packets on a network connection, as a device sends them. The
// input's first three bytes are the command the host waits for, the data
// length it expects and the room of its buffer (each in units of four
// bytes); the rest is what the connection delivers before it closes. The
// host's receive gathers one reply from up to four packets: it must never
// read or write outside its buffers, and what it accepts is the reply the
// packets' payloads make up, echoing the command, no more than fits.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/core/isp_frame.h"
#include "isp/core/transport.h"
#include "isp/services/net_packet.h"
#include "platform/byte_order.h"

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kUnit = 4;
constexpr std::size_t kLargestInput = 32 * 1024;  // well inside a socket pair's buffer
constexpr std::size_t kMostPackets = 4;

// The payloads of the first packets as the connection delivers them: each
// packet 524 bytes, its payload length at byte 10.
std::vector<std::uint8_t> Payloads(std::span<const std::uint8_t> wire) {
  std::vector<std::uint8_t> joined;
  for (std::size_t at = 0, n = 0; n < kMostPackets && at + trelvi::netpacket::kHeaderSize <= wire.size();
       at += trelvi::netpacket::kPacketSize, ++n) {
    const std::size_t length = pelmar::get_u16le(wire, at + trelvi::netpacket::kLengthAt);
    const std::size_t end = std::min(at + trelvi::netpacket::kHeaderSize + length, wire.size());
    joined.insert(joined.end(), wire.begin() + static_cast<std::ptrdiff_t>(at + trelvi::netpacket::kHeaderSize),
                  wire.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes || size > kLargestInput) return 0;
  const std::uint8_t command = data[0];
  const std::span<const std::uint8_t> wire(data + kHeaderBytes, size - kHeaderBytes);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
  if (!wire.empty() && write(ends[1], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
    __builtin_trap();
  }
  close(ends[1]);  // the reads end at the close instead of waiting out a time-out

  std::vector<std::uint8_t> payload(data[2] * kUnit);
  std::uint32_t length = static_cast<std::uint32_t>(data[1] * kUnit);
  const bool accepted = trelvi::kNetworkTransport.receive_frame(ends[0], command, payload, length);
  close(ends[0]);
  if (!accepted) return 0;
  const std::vector<std::uint8_t> reply = Payloads(wire);
  if (length > payload.size() || reply.size() < trelvi::frame::kResponsePayloadAt + length) __builtin_trap();
  if (reply[trelvi::frame::kResponseCommandAt] != command ||
      pelmar::get_u16le(reply, trelvi::frame::kResponseLengthAt) != length ||
      !std::equal(payload.begin(), payload.begin() + length,
                  reply.begin() + static_cast<std::ptrdiff_t>(trelvi::frame::kResponsePayloadAt))) {
    __builtin_trap();
  }
  return 0;
}
