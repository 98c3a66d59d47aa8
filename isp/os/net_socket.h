// IPv4 sockets for the network transport of the ISP library, by handle (the
// file descriptor, as the device slots store it): a UDP socket that
// broadcasts management requests, a TCP socket that listens for the
// connection a device opens back, reads and writes bounded by the socket's
// time-outs, and the removal of a device's stale neighbour (ARP) entries.
// Nothing here waits longer than the time-out it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trelvi::os {

inline constexpr int kNoSocket = -1;

// What every socket of the transport gets: a 2048-byte receive buffer and
// lingering on close with a time-out of 0 (closing resets a connection).
inline constexpr int kNetReceiveBuffer = 2048;
// The listening socket takes this many pending connections.
inline constexpr int kNetListenBacklog = 2;

enum class NetSocketKind {
  kBroadcastUdp,  // datagrams, broadcasting enabled
  kListeningTcp,  // a stream socket listening for the device's connection
};

// Opens a socket of `kind` bound to `local_address` (IPv4, network byte
// order, as a socket address holds it) and `port`, with send and receive
// time-outs of `timeout_ms`. kNoSocket when it cannot be created, set up or
// bound (nothing is then left open).
int OpenNetSocket(NetSocketKind kind, std::uint32_t local_address, std::uint16_t port, int timeout_ms);

void CloseNetSocket(int socket);

// Sends one datagram to the limited broadcast address and `port`: the byte
// count the socket took, or -1.
long BroadcastDatagram(int socket, std::span<const std::uint8_t> bytes, std::uint16_t port);

// Writes the bytes on a connection within its send time-out: the byte count
// that went out (fewer when the time-out ran out or the connection failed).
std::size_t SendStream(int socket, std::span<const std::uint8_t> bytes);

enum class NetRead {
  kData,      // `count` bytes arrived
  kTimedOut,  // nothing within the receive time-out
  kClosed,    // the peer closed the connection
  kFailed,    // any other socket error
};
struct NetReadResult {
  NetRead outcome = NetRead::kFailed;
  std::size_t count = 0;
};

// One read of at most `room.size()` bytes within the socket's receive
// time-out (a datagram longer than the room is cut to it).
NetReadResult ReadNetSocket(int socket, std::span<std::uint8_t> room);

// Waits at most `wait_ms` for a connection to come to a listening socket;
// true when one is waiting to be accepted.
bool WaitForConnection(int listening, int wait_ms);

// Accepts the waiting connection; it keeps the listening socket's settings
// (time-outs of `timeout_ms`, receive buffer, lingering). kNoSocket on failure.
int AcceptConnection(int listening, int timeout_ms);

using HardwareAddress = std::array<std::uint8_t, 6>;

// Best effort: removes the host's IPv4 neighbour entries that map to
// `hardware_address`, and the entry of `address` (network byte order) when
// one is given, so the next exchange with the device resolves it afresh.
// Needs the right to change the neighbour table; without it, or when there
// is nothing to remove, it does nothing. Never waits long (each netlink
// answer at most kNeighbourReplyWaitMs).
void ForgetNeighbours(const HardwareAddress& hardware_address, std::optional<std::uint32_t> address);
inline constexpr int kNeighbourReplyWaitMs = 100;

}  // namespace trelvi::os
