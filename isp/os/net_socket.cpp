#include "isp/os/net_socket.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace trelvi::os {

namespace {

constexpr int kMillisecondsPerSecond = 1000;
constexpr int kMicrosecondsPerMillisecond = 1000;

timeval TimevalOf(int ms) {
  timeval t{};
  t.tv_sec = ms / kMillisecondsPerSecond;
  t.tv_usec = (ms % kMillisecondsPerSecond) * kMicrosecondsPerMillisecond;
  return t;
}

template <typename T>
bool SetOption(int socket, int level, int name, const T& value) {
  return setsockopt(socket, level, name, &value, sizeof value) == 0;
}

// Time-outs, receive buffer and lingering: what every socket of the
// transport has, the accepted connection included.
bool ApplySettings(int socket, int timeout_ms) {
  const timeval timeout = TimevalOf(timeout_ms);
  const linger reset_on_close{1, 0};
  return SetOption(socket, SOL_SOCKET, SO_SNDTIMEO, timeout) && SetOption(socket, SOL_SOCKET, SO_RCVTIMEO, timeout) &&
         SetOption(socket, SOL_SOCKET, SO_RCVBUF, kNetReceiveBuffer) &&
         SetOption(socket, SOL_SOCKET, SO_LINGER, reset_on_close);
}

sockaddr_in Ipv4(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

const sockaddr* AsSockaddr(const sockaddr_in& a) {
  // The socket calls take the generic address type; sockaddr_in is one of its forms.
  return reinterpret_cast<const sockaddr*>(&a);
}

// ---- The neighbour table, through rtnetlink ----

constexpr std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
constexpr std::size_t kMessageHeader = Align4(sizeof(nlmsghdr));
constexpr std::size_t kAttributeHeader = Align4(sizeof(rtattr));
constexpr std::size_t kNeighbourStart = kMessageHeader + Align4(sizeof(ndmsg));
constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kReplyRoom = 16384;
// A dump of a large neighbour table comes in several datagrams; this many
// at most are read before giving up.
constexpr int kMostDumpReads = 64;

template <typename T>
T ReadAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

template <typename T>
void WriteAt(std::vector<std::uint8_t>& bytes, std::size_t at, const T& value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// One rtnetlink request: the header, a neighbour message and, when an
// address is given, its destination attribute.
std::vector<std::uint8_t> NeighbourRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                                           int interface, std::optional<std::uint32_t> address) {
  const std::size_t size = kNeighbourStart + (address ? kAttributeHeader + kIpv4Size : 0);
  std::vector<std::uint8_t> request(size, 0);
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(size);
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  WriteAt(request, 0, header);
  ndmsg neighbour{};
  neighbour.ndm_family = AF_INET;
  neighbour.ndm_ifindex = interface;
  WriteAt(request, kMessageHeader, neighbour);
  if (address) {
    rtattr destination{};
    destination.rta_len = static_cast<unsigned short>(kAttributeHeader + kIpv4Size);
    destination.rta_type = NDA_DST;
    WriteAt(request, kNeighbourStart, destination);
    WriteAt(request, kNeighbourStart + kAttributeHeader, *address);
  }
  return request;
}

struct NeighbourEntry {
  int interface = 0;
  std::uint32_t address = 0;
};

// The entry a RTM_NEWNEIGH message describes, when it is to be removed.
std::optional<NeighbourEntry> EntryToRemove(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                            std::size_t length, const HardwareAddress& hardware_address,
                                            std::optional<std::uint32_t> address) {
  if (length < kNeighbourStart) return std::nullopt;
  const auto neighbour = ReadAt<ndmsg>(bytes, at + kMessageHeader);
  if (neighbour.ndm_family != AF_INET) return std::nullopt;
  std::optional<std::uint32_t> destination;
  bool same_hardware = false;
  for (std::size_t a = at + kNeighbourStart; a + kAttributeHeader <= at + length;) {
    const auto attribute = ReadAt<rtattr>(bytes, a);
    if (attribute.rta_len < kAttributeHeader || a + attribute.rta_len > at + length) break;
    const std::size_t data = a + kAttributeHeader;
    const std::size_t data_size = attribute.rta_len - kAttributeHeader;
    if (attribute.rta_type == NDA_DST && data_size == kIpv4Size) destination = ReadAt<std::uint32_t>(bytes, data);
    if (attribute.rta_type == NDA_LLADDR && data_size == hardware_address.size()) {
      same_hardware = std::equal(hardware_address.begin(), hardware_address.end(), bytes.begin() + static_cast<long>(data));
    }
    a += Align4(attribute.rta_len);
  }
  if (!destination || (!same_hardware && destination != address)) return std::nullopt;
  return NeighbourEntry{neighbour.ndm_ifindex, *destination};
}

// Reads the answers to request `sequence` until its end (a dump's done
// message, or the acknowledgement of a request); calls `on_entry` for each
// neighbour message. False when no end came in time.
template <typename OnMessage>
bool ReadAnswers(int socket, std::uint32_t sequence, OnMessage on_message) {
  std::vector<std::uint8_t> reply(kReplyRoom);
  for (int read = 0; read < kMostDumpReads; ++read) {
    const ssize_t n = recv(socket, reply.data(), reply.size(), 0);
    if (n <= 0) return false;
    const auto got = static_cast<std::size_t>(n);
    for (std::size_t at = 0; at + kMessageHeader <= got;) {
      const auto header = ReadAt<nlmsghdr>(reply, at);
      if (header.nlmsg_len < kMessageHeader || at + header.nlmsg_len > got) return false;
      if (header.nlmsg_seq == sequence) {
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) return true;
        if (header.nlmsg_type == RTM_NEWNEIGH) on_message(reply, at, std::size_t{header.nlmsg_len});
      }
      at += Align4(header.nlmsg_len);
    }
  }
  return false;
}

}  // namespace

int OpenNetSocket(NetSocketKind kind, std::uint32_t local_address, std::uint16_t port, int timeout_ms) {
  const bool udp = kind == NetSocketKind::kBroadcastUdp;
  const int s = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (s < 0) return kNoSocket;
  // A listening socket is opened again for every connection; the port must
  // be free at once after the one before.
  const bool ready = ApplySettings(s, timeout_ms) &&
                     (udp ? SetOption(s, SOL_SOCKET, SO_BROADCAST, 1) : SetOption(s, SOL_SOCKET, SO_REUSEADDR, 1));
  const sockaddr_in at = Ipv4(local_address, port);
  if (!ready || bind(s, AsSockaddr(at), sizeof at) != 0 || (!udp && listen(s, kNetListenBacklog) != 0)) {
    close(s);
    return kNoSocket;
  }
  return s;
}

void CloseNetSocket(int socket) {
  if (socket >= 0) close(socket);
}

long BroadcastDatagram(int socket, std::span<const std::uint8_t> bytes, std::uint16_t port) {
  const sockaddr_in to = Ipv4(htonl(INADDR_BROADCAST), port);
  return sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL, AsSockaddr(to), sizeof to);
}

std::size_t SendStream(int socket, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the send time-out ran out, or the connection failed
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

NetReadResult ReadNetSocket(int socket, std::span<std::uint8_t> room) {
  const ssize_t n = recv(socket, room.data(), room.size(), 0);
  if (n > 0) return {NetRead::kData, static_cast<std::size_t>(n)};
  if (n == 0) return {room.empty() ? NetRead::kData : NetRead::kClosed, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {NetRead::kTimedOut, 0};
  return {NetRead::kFailed, 0};
}

bool WaitForConnection(int listening, int wait_ms) {
  pollfd p{listening, POLLIN, 0};
  return poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN) != 0;
}

int AcceptConnection(int listening, int timeout_ms) {
  const int s = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) return kNoSocket;
  // Linux hands the listening socket's settings on; set them all the same,
  // so the connection's waits never depend on it.
  if (!ApplySettings(s, timeout_ms)) {
    close(s);
    return kNoSocket;
  }
  return s;
}

void ForgetNeighbours(const HardwareAddress& hardware_address, std::optional<std::uint32_t> address) {
  const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return;
  SetOption(s, SOL_SOCKET, SO_RCVTIMEO, TimevalOf(kNeighbourReplyWaitMs));
  std::uint32_t sequence = 1;
  std::vector<NeighbourEntry> doomed;
  const std::vector<std::uint8_t> dump =
      NeighbourRequest(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, sequence, 0, std::nullopt);
  if (send(s, dump.data(), dump.size(), 0) == static_cast<ssize_t>(dump.size())) {
    ReadAnswers(s, sequence, [&](const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length) {
      if (auto entry = EntryToRemove(bytes, at, length, hardware_address, address)) doomed.push_back(*entry);
    });
  }
  for (const NeighbourEntry& entry : doomed) {
    ++sequence;
    const std::vector<std::uint8_t> remove =
        NeighbourRequest(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK, sequence, entry.interface, entry.address);
    if (send(s, remove.data(), remove.size(), 0) != static_cast<ssize_t>(remove.size())) break;
    // The answer is an acknowledgement or a refusal (no right to change
    // the table); either way the exchange goes on as it would have.
    ReadAnswers(s, sequence, [](const std::vector<std::uint8_t>&, std::size_t, std::size_t) {});
  }
  close(s);
}

}  // namespace trelvi::os
