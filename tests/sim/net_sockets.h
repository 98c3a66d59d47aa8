// Plain sockets on loopback for the tests of the simulated network devices:
// the host's side, written with nothing but the socket calls. Only for
// programs that run in a private network namespace
// (pelmar_add_netns_test).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/private_network/private_network.h"

namespace pelmar::sim::test {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

inline sockaddr_in Loopback(std::uint16_t port, std::uint32_t address = INADDR_LOOPBACK) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// Waits at most `wait` for the socket to become readable.
inline bool Readable(int s, milliseconds wait) {
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// A socket bound to 127.0.0.1:port, closed with the object.
class LoopbackSocket {
 public:
  LoopbackSocket(int type, std::uint16_t port, int option) : s_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    setsockopt(s_, SOL_SOCKET, option, &on, sizeof on);
    const sockaddr_in at = Loopback(port);
    if (bind(s_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) Drop();
  }
  ~LoopbackSocket() { Drop(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  bool Ok() const { return s_ >= 0; }

 protected:
  void Drop() {
    if (s_ >= 0) close(s_);
    s_ = -1;
  }
  int s_;
};

// A UDP socket on 127.0.0.1:port that may broadcast.
class UdpEnd : public LoopbackSocket {
 public:
  explicit UdpEnd(std::uint16_t port) : LoopbackSocket(SOCK_DGRAM, port, SO_BROADCAST) {
    const int on = 1;
    setsockopt(s_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }
  // Refused outside a private network namespace: nothing may leave the machine.
  bool Broadcast(std::uint16_t port, const Bytes& datagram) const {
    if (!PrivateNetworkProblem().empty()) return false;
    const sockaddr_in to = Loopback(port, INADDR_BROADCAST);
    return sendto(s_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
  }
  // One datagram, or nothing within `wait`.
  std::optional<Bytes> Receive(milliseconds wait) const {
    if (!Readable(s_, wait)) return std::nullopt;
    Bytes room(4096);
    const ssize_t n = recv(s_, room.data(), room.size(), 0);
    if (n < 0) return std::nullopt;
    room.resize(static_cast<std::size_t>(n));
    return room;
  }
  // One datagram with the moment the kernel took it in (however late the
  // test reads it), or nothing within `wait`.
  struct Stamped {
    Bytes bytes;
    std::chrono::nanoseconds arrived{};
  };
  std::optional<Stamped> ReceiveStamped(milliseconds wait) const {
    if (!Readable(s_, wait)) return std::nullopt;
    Stamped got{Bytes(4096), {}};
    iovec io{got.bytes.data(), got.bytes.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    const ssize_t n = recvmsg(s_, &m, 0);
    if (n < 0) return std::nullopt;
    got.bytes.resize(static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t{};
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        got.arrived = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
      }
    }
    return got;
  }
  // Every datagram that arrives within `wait`.
  std::vector<Bytes> ReceiveAll(milliseconds wait) const {
    std::vector<Bytes> all;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto d = Receive(std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now()));
      if (!d) break;
      all.push_back(std::move(*d));
    }
    return all;
  }
};

// A TCP listening socket on 127.0.0.1:port.
class TcpListener : public LoopbackSocket {
 public:
  explicit TcpListener(std::uint16_t port) : LoopbackSocket(SOCK_STREAM, port, SO_REUSEADDR) {
    if (Ok() && listen(s_, 2) != 0) Drop();
  }
  // The accepted connection, or -1 when none came within `wait`.
  int Accept(milliseconds wait) const {
    if (!Readable(s_, wait)) return -1;
    return accept4(s_, nullptr, nullptr, SOCK_CLOEXEC);
  }
};

inline bool SendAll(int s, const Bytes& bytes) {
  return send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Exactly n bytes, or what came before the peer closed or `wait` ran out.
inline Bytes ReadUpTo(int s, std::size_t n, milliseconds wait) {
  Bytes got;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (got.size() < n) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(s, left)) break;
    Bytes room(n - got.size());
    const ssize_t r = recv(s, room.data(), room.size(), 0);
    if (r <= 0) break;
    got.insert(got.end(), room.begin(), room.begin() + r);
  }
  return got;
}

// True when the peer has closed the connection (end of stream) within `wait`.
inline bool PeerClosed(int s, milliseconds wait) {
  if (!Readable(s, wait)) return false;
  std::uint8_t b = 0;
  return recv(s, &b, 1, 0) <= 0;
}

}  // namespace pelmar::sim::test
