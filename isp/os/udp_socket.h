// IPv4 datagram sockets for the ISP library: bound to a local address and
// port, allowed to broadcast, with bounded receive and send waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace trelvi::os {

inline constexpr int kNoUdpSocket = -1;

// Opens a socket bound to `address` (dotted-decimal text) and `port`, with
// broadcasting on and the given receive and send time-outs. kNoUdpSocket
// when the text is no address, the port lies beyond 65535, or the socket
// cannot be made or bound.
int OpenUdpSocket(const char* address, std::uint32_t port, std::uint32_t receive_timeout_ms,
                  std::uint32_t send_timeout_ms);
void CloseUdpSocket(int socket);

// Sends one datagram to the limited broadcast address (255.255.255.255) at
// `port`. True when all of it went out.
bool BroadcastUdp(int socket, std::uint32_t port, std::span<const std::uint8_t> datagram);

enum class UdpReceive {
  kDatagram,  // a datagram came (`received` bytes; a longer one is cut to the room)
  kTimedOut,  // nothing came within the receive time-out
  kFailed,    // the socket failed
};
UdpReceive ReceiveUdp(int socket, std::span<std::uint8_t> room, std::size_t& received);

}  // namespace trelvi::os
