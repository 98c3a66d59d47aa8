/*
 * Simulates network devices that each wrap a VirtualBootloader. One UDP thread takes management
 * datagrams (discover, assign address, set mode, connect-back), queues their replies and sends
 * them from the same loop. An accepted connect-back starts a per-device thread that connects to
 * the host over TCP, cuts the byte stream into fixed-size packets, passes each request frame to
 * the bootloader and writes the reply back as packets carrying the same sequence number. The test
 * thread, the UDP thread and the connection threads share the logs and fault settings under
 * mutex_, and idle_ is signalled whenever a connection thread finishes.
 */
#include "sim/virtual_bootloader/virtual_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/byte_order.h"
#include "sim/private_network/private_network.h"

namespace pelmar::sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every poll and sleep below is bounded by this, so a loop re-checks stop_ or the device's end
// flag at least this often.
constexpr int kPollMs = 20;                       // how soon a thread notices a stop
// ConnectBack opens a new socket every kConnectRetry until this window has passed.
constexpr auto kConnectWindow = milliseconds(2000);  // connect-back retries this long
constexpr auto kConnectRetry = milliseconds(50);
constexpr auto kIdleLimit = std::chrono::seconds(30);  // a silent host loses its connection
// recvfrom truncates a datagram longer than this buffer.
constexpr std::size_t kDatagramRoom = 2048;

// Host packets start with kHostMagic and device packets with kDeviceMagic; kWrongMagic is the
// byte-swapped device magic that the wrong-magic faults send.
constexpr std::array<std::uint8_t, 2> kHostMagic = {0x57, 0xAB};
constexpr std::array<std::uint8_t, 2> kDeviceMagic = {0x55, 0xAA};
constexpr std::array<std::uint8_t, 2> kWrongMagic = {0xAA, 0x55};

// Management payloads: code, 16-bit length of what follows, fields.
constexpr std::size_t kManagementHead = 3;
// 3-byte head, 2 more bytes, then the 16-byte signature at payload offset 5, making 21 bytes in
// all.
constexpr std::size_t kDiscoverPayload = kManagementHead + 2 + kIdentifySignature.size();
// Assign-address fields sit at payload offsets 3, 7 and 11, four bytes each.
constexpr std::size_t kAssignFields = 12;   // address, two parameters
constexpr std::size_t kModeFields = 1;
// Connect-back fields: the little-endian port at payload offset 3, then the IPv4 address at offset
// 5.
constexpr std::size_t kConnectFields = 6;   // port, address
// The declared length is 14 - 3 = 11; type goes at offset 6, series at 7 and the six address bytes
// at 8 through 13.
constexpr std::size_t kDiscoverReply = 14;  // code, length, status, 0, type, series, address

constexpr std::size_t kFrameHeader = 3;  // request frame: command, 16-bit length

std::string Hex(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

std::string AddressText(const HardwareAddress& a) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

// The 12-byte header of a packet from a device.
std::vector<std::uint8_t> DeviceHeader(bool wrong_magic, std::size_t total) {
  // The packet comes back zero-filled; the caller writes bytes 4 to 9 and the little-endian length
  // at offset 10.
  std::vector<std::uint8_t> packet(total, 0x00);
  const auto& magic = wrong_magic ? kWrongMagic : kDeviceMagic;
  std::copy(magic.begin(), magic.end(), packet.begin());
  return packet;
}

// A management reply: code, length 2, status.
std::vector<std::uint8_t> StatusReply(std::uint8_t code, std::uint8_t status) {
  // The declared length 2 is little-endian (0x02, 0x00) and covers the status byte and the
  // trailing zero.
  return {code, 0x02, 0x00, status, 0x00};
}

// Loops over partial sends and retries on EINTR; false on any error or zero-byte send.
// MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
bool SendAll(int socket, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Per-device state. The logs and fault settings are read through the locked accessors; end and
// worker are used by the UDP thread and Stop() without the mutex.
struct VirtualNetwork::Node {
  HardwareAddress address{};
  std::shared_ptr<VirtualBootloader> bootloader;
  NetDeviceFaults faults;
  // Set when vanish_after_frames fires; the UDP thread then ignores the device until SetFaults
  // clears it.
  bool gone = false;
  // A connect-back is refused while this is false, and accepting one clears it, so each
  // connect-back needs its own mode request first.
  bool mode_set = false;  // a 0xB2 came since the last connect-back
  std::optional<NetDeviceSettings> settings;
  std::vector<std::uint8_t> modes;
  std::vector<NetManagementRequest> requests;
  std::vector<NetConnectBack> connect_backs;
  std::vector<NetIspPacket> packets;
  bool busy = false;       // a connection thread runs (connecting or serving)
  bool connected = false;
  std::atomic<bool> end{false};  // asks the connection thread to end
  std::thread worker;            // started and joined by the UDP thread, then by Stop()
};

struct VirtualNetwork::PendingReply {
  bool spaced;          // a discovery reply: sent at least the discovery gap after the one before
  std::uint32_t to_ip;  // network byte order
  std::vector<std::uint8_t> datagram;
};

VirtualNetwork::VirtualNetwork() = default;

VirtualNetwork::~VirtualNetwork() { Stop(); }

int VirtualNetwork::AddDevice(const HardwareAddress& address, const VirtualChip& chip) {
  return AddDevice(address, std::make_shared<VirtualBootloader>(chip));
}

// The returned index is what every per-device accessor takes. devices_ holds unique_ptrs, so a
// Node keeps its address while the vector grows, which the connection threads rely on because they
// hold a Node reference.
int VirtualNetwork::AddDevice(const HardwareAddress& address, std::shared_ptr<VirtualBootloader> device) {
  std::lock_guard lock(mutex_);
  auto d = std::make_unique<Node>();
  d->address = address;
  d->bootloader = std::move(device);
  devices_.push_back(std::move(d));
  return static_cast<int>(devices_.size()) - 1;
}

// A second Start while the UDP thread runs does nothing and returns true. On failure the socket
// helper's text goes to *error when that is non-null.
bool VirtualNetwork::Start(std::string* error) {
  if (udp_thread_.joinable()) return true;
  std::string why;
  udp_ = OpenPrivateUdpSocket(kDeviceUdpPort, why);
  if (udp_ < 0) {
    if (error != nullptr) *error = why;
    return false;
  }
  stop_ = false;
  udp_thread_ = std::thread([this] { RunUdp(); });
  return true;
}

void VirtualNetwork::Stop() {
  // Join the UDP thread first: it is the only one that starts connection threads, so once it is
  // gone the workers can be joined without a new one appearing.
  stop_ = true;
  if (udp_thread_.joinable()) udp_thread_.join();
  // The UDP thread is gone: no connection starts any more.
  for (auto& d : devices_) {
    if (d->worker.joinable()) d->worker.join();
  }
  // The socket is closed only after every thread using it has been joined.
  if (udp_ >= 0) close(udp_);
  udp_ = -1;
  std::lock_guard lock(mutex_);
  // Queued replies are dropped so a later Start does not send stale ones.
  pending_.clear();
}

void VirtualNetwork::SetDiscoveryGap(std::chrono::milliseconds gap) {
  std::lock_guard lock(mutex_);
  discovery_gap_ = gap;
}

// at() throws std::out_of_range for a bad index; the public accessors call this with mutex_ held.
VirtualNetwork::Node& VirtualNetwork::At(int index) { return *devices_.at(static_cast<std::size_t>(index)); }

const VirtualNetwork::Node& VirtualNetwork::At(int index) const {
  return *devices_.at(static_cast<std::size_t>(index));
}

int VirtualNetwork::DeviceCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(devices_.size());
}

std::shared_ptr<VirtualBootloader> VirtualNetwork::Device(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).bootloader;
}

HardwareAddress VirtualNetwork::AddressOf(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).address;
}

NetDeviceFaults VirtualNetwork::Faults(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).faults;
}

void VirtualNetwork::SetFaults(int index, const NetDeviceFaults& faults) {
  std::lock_guard lock(mutex_);
  At(index).faults = faults;
  At(index).gone = false;
}

std::vector<NetManagementRequest> VirtualNetwork::ManagementRequests(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).requests;
}

std::optional<NetDeviceSettings> VirtualNetwork::Settings(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).settings;
}

std::vector<std::uint8_t> VirtualNetwork::Modes(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).modes;
}

std::vector<NetConnectBack> VirtualNetwork::ConnectBacks(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).connect_backs;
}

std::vector<NetIspPacket> VirtualNetwork::IspPackets(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).packets;
}

bool VirtualNetwork::Connected(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).connected;
}

bool VirtualNetwork::Gone(int index) const {
  std::lock_guard lock(mutex_);
  return At(index).gone;
}

bool VirtualNetwork::WaitUntilIdle(int index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  const Node& d = At(index);
  // Serve clears busy and then notifies idle_, so this returns true as soon as the device's
  // connection thread ends, or false when the limit passes first.
  return idle_.wait_for(lock, limit, [&] { return !d.busy; });
}

std::vector<NetManagementRequest> VirtualNetwork::UnclaimedRequests() const {
  std::lock_guard lock(mutex_);
  return unclaimed_;
}

std::vector<std::string> VirtualNetwork::ProtocolErrors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void VirtualNetwork::ClearLogs() {
  std::lock_guard lock(mutex_);
  for (auto& d : devices_) {
    d->modes.clear();
    d->requests.clear();
    d->connect_backs.clear();
    d->packets.clear();
  }
  unclaimed_.clear();
  errors_.clear();
}

// Takes mutex_ itself, so code already holding the lock pushes to errors_ directly instead.
void VirtualNetwork::Error(std::string text) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(text));
}

// ---- management: the UDP thread ----

void VirtualNetwork::RunUdp() {
  std::vector<std::uint8_t> room(kDatagramRoom);
  while (!stop_) {
    const auto next = NextSend();
    // Milliseconds until the next queued reply is due. For example, a 100 ms gap with the last
    // discovery reply sent 40 ms ago gives 60, clamped to a 20 ms poll; an immediate reply (epoch
    // time) gives a negative value, clamped to 0.
    const auto left = next ? std::chrono::duration_cast<milliseconds>(*next - Clock::now()).count() : kPollMs;
    pollfd p{udp_, POLLIN, 0};
    if (poll(&p, 1, std::clamp(static_cast<int>(left), 0, kPollMs)) > 0 && (p.revents & POLLIN) != 0) {
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t n = recvfrom(udp_, room.data(), room.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &from_size);
      // A zero-length datagram still reaches HandleDatagram and is reported there as missing its
      // header.
      if (n >= 0) {
        HandleDatagram({room.begin(), room.begin() + n}, from.sin_addr.s_addr);
      }
    }
    SendDue();
  }
}

// nullopt means nothing is queued. Any pending unspaced reply makes the epoch the answer, meaning
// due now; otherwise the next discovery reply is due one gap after the last one sent.
std::optional<std::chrono::steady_clock::time_point> VirtualNetwork::NextSend() const {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  const bool all_spaced = std::all_of(pending_.begin(), pending_.end(), [](const auto& p) { return p.spaced; });
  return all_spaced ? last_spaced_ + discovery_gap_ : Clock::time_point{};
}

void VirtualNetwork::Queue(const Node& device, std::uint32_t to_ip, std::vector<std::uint8_t> payload,
                           bool spaced) {
  // Called with mutex_ held.
  std::vector<std::uint8_t> datagram = DeviceHeader(device.faults.wrong_magic_udp, kNetHeaderSize + payload.size());
  // The device's hardware address fills header bytes 4 to 9, and the payload length goes at offset
  // 10.
  std::copy(device.address.begin(), device.address.end(), datagram.begin() + 4);
  put_u16le(datagram, 10, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), datagram.begin() + kNetHeaderSize);
  pending_.push_back({spaced, to_ip, std::move(datagram)});
}

void VirtualNetwork::SendDue() {
  // Management replies go at once; discovery replies in the order queued,
  // each the discovery gap after the one before actually went out.
  for (;;) {
    PendingReply reply;
    {
      std::lock_guard lock(mutex_);
      // An unspaced reply is taken from anywhere in the queue. Only when none is left does the
      // oldest discovery reply go, and only once the gap has passed.
      auto next = std::find_if(pending_.begin(), pending_.end(), [](const auto& p) { return !p.spaced; });
      if (next == pending_.end() && !pending_.empty() && Clock::now() >= last_spaced_ + discovery_gap_) {
        next = pending_.begin();
      }
      if (next == pending_.end()) return;
      reply = std::move(*next);
      pending_.erase(next);
    }
    // The lock is released before sending, so a test thread is never blocked on the socket.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = reply.to_ip;
    to.sin_port = htons(kHostUdpPort);
    sendto(udp_, reply.datagram.data(), reply.datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
    // The gap counts from the moment a reply actually left. For example, with a 50 ms gap, three
    // discovery replies queued together leave about 50 ms apart.
    if (reply.spaced) {
      std::lock_guard lock(mutex_);
      last_spaced_ = Clock::now();
    }
  }
}

void VirtualNetwork::HandleDatagram(const std::vector<std::uint8_t>& datagram, std::uint32_t source_ip) {
  // A request header carries the host magic with bytes 2 and 3 zero.
  if (datagram.size() < kNetHeaderSize || !std::equal(kHostMagic.begin(), kHostMagic.end(), datagram.begin()) ||
      datagram[2] != 0 || datagram[3] != 0) {
    Error("a datagram of " + std::to_string(datagram.size()) + " bytes without the request header");
    return;
  }
  const std::size_t length = get_u16le(datagram, 10);
  // The declared length must match the datagram exactly and be non-zero, which makes payload[0]
  // below safe to read.
  if (datagram.size() != kNetHeaderSize + length || length == 0) {
    Error("a datagram of " + std::to_string(datagram.size()) + " bytes announcing " +
          std::to_string(length) + " payload bytes");
    return;
  }
  NetManagementRequest request;
  std::copy_n(datagram.begin() + 4, request.header_address.size(), request.header_address.begin());
  request.payload.assign(datagram.begin() + kNetHeaderSize, datagram.end());
  const auto& payload = request.payload;
  const std::uint8_t code = payload[0];

  std::vector<Node*> takers;
  std::unique_lock lock(mutex_);
  for (auto& d : devices_) {
    if (d->gone) continue;
    // A discovery goes to every device that is not gone; any other request goes only to devices
    // whose address matches the header address.
    if (code == kNetDiscover || d->address == request.header_address) takers.push_back(d.get());
  }
  if (takers.empty()) {
    unclaimed_.push_back(request);
    return;
  }
  if (code == kNetDiscover) {
    const bool signed_ok =
        payload.size() == kDiscoverPayload &&
        std::equal(kIdentifySignature.begin(), kIdentifySignature.end(), payload.begin() + 5);
    if (!signed_ok) errors_.push_back("a discovery request without the identify signature");
    for (Node* d : takers) {
      NetManagementRequest taken = request;
      // An unsigned or ignored discovery is still logged for the device, with answered false, and
      // gets no reply.
      taken.answered = signed_ok && d->faults.ignore_request != kNetDiscover;
      d->requests.push_back(taken);
      if (!taken.answered) continue;
      const VirtualChip chip = d->bootloader->Chip();
      std::vector<std::uint8_t> reply(kDiscoverReply, 0x00);
      reply[0] = kNetDiscover;
      put_u16le(reply, 1, static_cast<std::uint16_t>(kDiscoverReply - kManagementHead));
      reply[3] = kNetStatusTaken;
      reply[6] = chip.type;
      // The discovery_series fault lets a device report another series than its chip's.
      reply[7] = d->faults.discovery_series.value_or(chip.series);
      std::copy(d->address.begin(), d->address.end(), reply.begin() + 8);
      // Discovery replies are queued as spaced so SendDue releases them one gap apart.
      Queue(*d, source_ip, std::move(reply), true);
    }
    return;
  }

  // Only the first matching device answers; a duplicate address is reported as a protocol error.
  Node& d = *takers.front();
  if (takers.size() > 1) errors_.push_back("two devices have the address " + AddressText(d.address));
  request.answered = d.faults.ignore_request != code;
  d.requests.push_back(request);
  if (!request.answered) return;

  // fields counts the bytes after the 3-byte head, and declared is the little-endian length at
  // payload offset 1 (0 when the head is short). well_formed needs both to equal the expected
  // count.
  const std::size_t fields = payload.size() - std::min(payload.size(), kManagementHead);
  const std::size_t declared = payload.size() >= kManagementHead ? get_u16le(payload, 1) : 0;
  std::uint8_t status = kNetStatusTaken;
  auto well_formed = [&](std::size_t wanted) {
    if (fields == wanted && declared == wanted) return true;
    errors_.push_back("a malformed management request " + Hex(code));
    status = kNetStatusRefused;
    return false;
  };
  bool connect = false;
  switch (code) {
    case kNetAssignAddress:
      // A refused request is still checked for form, but its settings are not stored.
      if (well_formed(kAssignFields) && d.faults.refuse_request != code) {
        NetDeviceSettings s;
        std::copy_n(payload.begin() + 3, 4, s.address.begin());
        std::copy_n(payload.begin() + 7, 4, s.param_a.begin());
        std::copy_n(payload.begin() + 11, 4, s.param_b.begin());
        d.settings = s;
      }
      break;
    case kNetSetMode:
      if (well_formed(kModeFields) && d.faults.refuse_request != code) {
        d.modes.push_back(payload[3]);
        d.mode_set = true;
      }
      break;
    case kNetConnectBack:
      if (!well_formed(kConnectFields)) break;
      if (!d.mode_set) {
        errors_.push_back("a connect-back request for " + AddressText(d.address) +
                          " without a mode request before it");
        status = kNetStatusRefused;
      } else {
        connect = d.faults.refuse_request != code;
      }
      break;
    default:
      errors_.push_back("an unknown management request " + Hex(code));
      status = kNetStatusRefused;
      break;
  }
  // The refuse fault turns the status to refused whatever the switch decided, even for a malformed
  // request.
  if (d.faults.refuse_request == code) status = kNetStatusRefused;
  Queue(d, source_ip, StatusReply(code, status), false);
  if (!connect) return;

  // The host address bytes are copied as they stand and later go straight into sin_addr, so they
  // are in network order; the port is read little-endian.
  Ipv4Address host{};
  std::copy_n(payload.begin() + 5, 4, host.begin());
  const std::uint16_t port = get_u16le(payload, 3);
  d.mode_set = false;
  // Logged as not connected; Serve updates this last entry once the connection succeeds.
  d.connect_backs.push_back({host, port, false});
  // With no_connect_back the status reply is still sent and the request logged, but no connection
  // is made.
  if (d.faults.no_connect_back) return;
  // The lock must be released here: SendDue takes it, and StartConnection may join a worker that
  // needs it to finish.
  lock.unlock();
  SendDue();  // the host waits for the reply before it waits for the connection
  StartConnection(d, host, port);
}

// ---- the connection back to the host ----

void VirtualNetwork::StartConnection(Node& device, const Ipv4Address& address, std::uint16_t port) {
  // On the UDP thread, the only one that starts and joins connection threads while it runs.
  if (device.worker.joinable()) {
    // Setting end makes the old worker leave its loops, so the join below returns.
    device.end = true;  // a new connect-back replaces the old connection
    device.worker.join();
  }
  device.end = false;
  {
    std::lock_guard lock(mutex_);
    // busy is set before the thread exists, so WaitUntilIdle cannot see a false idle before Serve
    // starts.
    device.busy = true;
  }
  // Capturing the Node by reference is valid because its unique_ptr keeps it at a fixed address.
  device.worker = std::thread([this, &device, address, port] { Serve(device, address, port); });
}

bool VirtualNetwork::Ending(const Node& device) const { return stop_ || device.end; }

namespace {

// Connects to the host, retrying a refused connection within the window.
int ConnectBack(const Ipv4Address& address, std::uint16_t port, const std::function<bool()>& ending) {
  sockaddr_in host{};
  host.sin_family = AF_INET;
  std::memcpy(&host.sin_addr.s_addr, address.data(), address.size());
  host.sin_port = htons(port);
  const auto until = Clock::now() + kConnectWindow;
  while (!ending() && Clock::now() < until) {
    // Non-blocking, so a pending connect can be given up when the device is ending or the window
    // runs out.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    int result = connect(s, reinterpret_cast<const sockaddr*>(&host), sizeof host);
    // The connect is pending: wait for writability, then SO_ERROR gives its outcome. If the window
    // or ending comes first, error stays ETIMEDOUT and the attempt fails.
    if (result != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int error = ETIMEDOUT;
      while (!ending() && Clock::now() < until) {
        if (poll(&p, 1, kPollMs) > 0) {
          socklen_t size = sizeof error;
          getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
          break;
        }
      }
      result = error == 0 ? 0 : -1;
    }
    if (result == 0) {
      // Back to blocking mode for serving; reads there are preceded by poll, and sends block until
      // written.
      fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
      return s;
    }
    close(s);
    std::this_thread::sleep_for(kConnectRetry);
  }
  // -1 when the window has expired or the device is ending without a connection.
  return -1;
}

}  // namespace

void VirtualNetwork::Serve(Node& device, Ipv4Address address, std::uint16_t port) {
  const int s = ConnectBack(address, port, [&] { return Ending(device); });
  {
    std::lock_guard lock(mutex_);
    // A failed connect leaves connected false, and the thread then only clears busy and notifies.
    device.connected = s >= 0;
    if (!device.connect_backs.empty()) device.connect_backs.back().connected = s >= 0;
  }
  if (s >= 0) {
    // Packets have a fixed size, so one packet may take several reads and one read may carry
    // several packets; stream collects bytes until a whole packet is there.
    std::vector<std::uint8_t> stream;
    std::array<std::uint8_t, kNetPacketSize> room{};
    std::uint32_t answered = 0;
    auto last_input = Clock::now();
    bool open = true;
    while (open && !Ending(device)) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, kPollMs) > 0) {
        const ssize_t n = recv(s, room.data(), room.size(), 0);
        if (n > 0) {
          stream.insert(stream.end(), room.begin(), room.begin() + n);
          last_input = Clock::now();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          open = false;  // the host closed its side
        }
      }
      // Serves every whole packet buffered; a false result from ServePacket closes the connection.
      while (open && stream.size() >= kNetPacketSize) {
        const std::vector<std::uint8_t> packet(stream.begin(), stream.begin() + kNetPacketSize);
        stream.erase(stream.begin(), stream.begin() + kNetPacketSize);
        open = ServePacket(device, s, packet, answered);
      }
      if (open && Clock::now() - last_input > kIdleLimit) {
        Error("device " + AddressText(device.address) + ": the host said nothing for 30 s");
        open = false;
      }
    }
    close(s);
  }
  {
    // busy is cleared under the lock before notifying, matching the predicate in WaitUntilIdle.
    std::lock_guard lock(mutex_);
    device.connected = false;
    device.busy = false;
  }
  idle_.notify_all();
}

// Returns false to close the connection: on an end command, when the device vanishes, or when a
// reply cannot be written.
bool VirtualNetwork::ServePacket(Node& device, int socket, std::span<const std::uint8_t> packet,
                                 std::uint32_t& answered) {
  const std::string who = "device " + AddressText(device.address) + ": ";
  // Header check: host magic, zero bytes 2, 3, 8 and 9, and a length that fits the payload room;
  // bytes 4 to 7 hold the sequence number that the reply echoes.
  const std::size_t length = get_u16le(packet, 10);
  if (!std::equal(kHostMagic.begin(), kHostMagic.end(), packet.begin()) || packet[2] != 0 || packet[3] != 0 ||
      packet[8] != 0 || packet[9] != 0 || length > kNetPayloadRoom) {
    Error(who + "a TCP packet with a wrong header (dropped)");
    return true;
  }
  // Non-zero padding after the payload is reported, but the packet is still served.
  if (std::any_of(packet.begin() + static_cast<long>(kNetHeaderSize + length), packet.end(),
                  [](std::uint8_t b) { return b != 0; })) {
    Error(who + "a TCP packet with bytes after its payload");
  }
  const auto payload = packet.subspan(kNetHeaderSize, length);
  NetDeviceFaults faults;
  {
    std::lock_guard lock(mutex_);
    // Logged before the frame checks, so a dropped packet still appears in IspPackets.
    device.packets.push_back({get_u32le(packet, 4), {payload.begin(), payload.end()}});
    faults = device.faults;
  }
  // The frame's 3-byte header plus its declared length must fit in the payload. For example, a
  // 10-byte payload declaring 4 fits (7 bytes), and the 3 extra bytes are reported below and
  // ignored.
  if (payload.size() < kFrameHeader || kFrameHeader + get_u16le(payload, 1) > payload.size()) {
    Error(who + "a TCP packet without a whole request frame (dropped)");
    return true;
  }
  if (kFrameHeader + get_u16le(payload, 1) != payload.size()) {
    Error(who + "a TCP packet with bytes after its request frame");
  }
  // With vanish_after_frames = 2, the first two frames are handled; the third never reaches the
  // bootloader, marks the device gone and closes the connection.
  if (faults.vanish_after_frames != 0 && answered >= faults.vanish_after_frames) {
    std::lock_guard lock(mutex_);
    device.gone = true;
    return false;
  }
  const auto frame = payload.first(kFrameHeader + get_u16le(payload, 1));
  const BootloaderReply reply = device.bootloader->Handle(frame);
  ++answered;
  // The bootloader still carries out the end command (a reset value makes it forget the key), but
  // nothing is sent back.
  if (frame[0] == kCmdEnd) return false;  // the exchange is over: no reply, the device closes
  // A silent reply sends nothing but keeps the connection open.
  if (reply.silent) return true;
  return SendReply(device, socket, reply, get_u32le(packet, 4));
}

bool VirtualNetwork::SendReply(Node& device, int socket, const BootloaderReply& reply,
                               std::uint32_t sequence) {
  NetDeviceFaults faults;
  {
    std::lock_guard lock(mutex_);
    faults = device.faults;
  }
  // Sleeps in kPollMs slices so Stop() or a replacing connection cuts a long pause short.
  auto pause = [&](std::uint32_t ms) {
    const auto until = Clock::now() + milliseconds(ms);
    while (!Ending(device) && Clock::now() < until) {
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), milliseconds(kPollMs)));
    }
  };
  pause(reply.delay_ms);
  std::vector<std::uint8_t> bytes = reply.frame;
  if (reply.drop_last_byte && !bytes.empty()) bytes.pop_back();
  // Each piece goes in its own full-size packet with its own length and the same sequence number.
  for (const auto& piece : SplitReply(bytes, reply.pieces)) {
    std::vector<std::uint8_t> packet = DeviceHeader(faults.wrong_magic, kNetPacketSize);
    // nonzero_zero_field sets byte 2 of the reply header to 0x01.
    if (faults.nonzero_zero_field) packet[2] = 0x01;
    put_u32le(packet, 4, sequence);
    put_u16le(packet, 10, static_cast<std::uint16_t>(piece.size()));
    std::copy(piece.begin(), piece.end(), packet.begin() + kNetHeaderSize);
    const std::span<const std::uint8_t> all(packet);
    // packet_in_two_writes sends the packet in two halves, pausing write_gap_ms between them.
    if (faults.packet_in_two_writes) {
      if (!SendAll(socket, all.first(kNetPacketSize / 2))) return false;
      pause(faults.write_gap_ms);
      if (!SendAll(socket, all.subspan(kNetPacketSize / 2))) return false;
    } else if (!SendAll(socket, all)) {
      return false;
    }
  }
  return true;
}

}  // namespace pelmar::sim
