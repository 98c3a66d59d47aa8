#include "isp/os/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace trelvi::os {

namespace {

constexpr std::uint32_t kMsPerSecond = 1000;
constexpr std::uint32_t kUsPerMs = 1000;

// Splits milliseconds into seconds and microseconds, e.g. 2500 gives 2 s and 500000 µs; a time-out
// of 0 leaves the calls waiting without limit.
bool SetTimeout(int s, int option, std::uint32_t ms) {
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(ms / kMsPerSecond);
  wait.tv_usec = static_cast<suseconds_t>((ms % kMsPerSecond) * kUsPerMs);
  return setsockopt(s, SOL_SOCKET, option, &wait, sizeof wait) == 0;
}

// Rejects e.g. 65536 instead of letting it wrap, and stores the port in network byte order.
bool ToPort(std::uint32_t port, in_port_t& out) {
  if (port > std::numeric_limits<std::uint16_t>::max()) return false;
  out = htons(static_cast<std::uint16_t>(port));
  return true;
}

}  // namespace

int OpenUdpSocket(const char* address, std::uint32_t port, std::uint32_t receive_timeout_ms,
                  std::uint32_t send_timeout_ms) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (address == nullptr || inet_pton(AF_INET, address, &local.sin_addr) != 1) return kNoUdpSocket;
  if (!ToPort(port, local.sin_port)) return kNoUdpSocket;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kNoUdpSocket;
  const int on = 1;
  // Evaluation stops at the first failing step, and the socket is closed, so a failed open leaves
  // nothing open.
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      !SetTimeout(s, SO_RCVTIMEO, receive_timeout_ms) || !SetTimeout(s, SO_SNDTIMEO, send_timeout_ms)) {
    close(s);
    return kNoUdpSocket;
  }
  return s;
}

void CloseUdpSocket(int socket) {
  if (socket >= 0) close(socket);
}

bool BroadcastUdp(int socket, std::uint32_t port, std::span<const std::uint8_t> datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (!ToPort(port, to.sin_port)) return false;
  ssize_t sent = -1;
  do {
    sent = sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  // A partial send counts as failure.
  return sent == static_cast<ssize_t>(datagram.size());
}

UdpReceive ReceiveUdp(int socket, std::span<std::uint8_t> room, std::size_t& received) {
  received = 0;
  ssize_t n = -1;
  do {
    // A datagram longer than the room is cut to it, and an empty datagram is reported as kDatagram
    // with 0 bytes.
    n = recv(socket, room.data(), room.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    received = static_cast<std::size_t>(n);
    return UdpReceive::kDatagram;
  }
  // When the receive time-out expires, recv fails with EAGAIN or EWOULDBLOCK, which is reported as
  // a time-out, not a failure.
  return errno == EAGAIN || errno == EWOULDBLOCK ? UdpReceive::kTimedOut : UdpReceive::kFailed;
}

}  // namespace trelvi::os
