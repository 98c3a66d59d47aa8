#include "isp/core/net_link.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/transport.h"
#include "isp/os/net_socket.h"
#include "platform/byte_order.h"

namespace trelvi {

namespace {

constexpr int kReadsPerPacket = 2;
constexpr std::uint32_t kLowByte = 0xFF;

// Management requests: code, 16-bit length of the fields, the fields.
constexpr std::uint8_t kConnectBack = 0xB1;
constexpr std::uint8_t kSetMode = 0xB2;
constexpr std::uint8_t kAssignAddress = 0xB4;
constexpr std::uint8_t kConnectMode = 1;  // the mode asked before every connect-back
constexpr std::size_t kRequestHead = 3;
// An accepted reply: the code, length 2, status 0.
constexpr std::size_t kReplyLengthAt = 1;
constexpr std::size_t kReplyStatusAt = 3;
constexpr std::size_t kReplySize = 5;
constexpr std::uint16_t kReplyFieldLength = 2;

constexpr std::size_t kIpv4Size = 4;

bool ValidSocket(std::intptr_t socket) { return socket >= 0 && socket <= std::numeric_limits<int>::max(); }

int Fd(std::intptr_t socket) { return static_cast<int>(socket); }

// A socket of one management exchange, closed on every way out.
class ExchangeSocket {
 public:
  ExchangeSocket() = default;
  ~ExchangeSocket() { os::CloseNetSocket(Fd(socket_)); }
  ExchangeSocket(const ExchangeSocket&) = delete;
  ExchangeSocket& operator=(const ExchangeSocket&) = delete;
  bool Open() { return OpenNetSocket(socket_, true, kNetUdpTimeoutMs); }
  std::intptr_t Get() const { return socket_; }

 private:
  std::intptr_t socket_ = kClosedHandle;
};

std::vector<std::uint8_t> Request(std::uint8_t code, std::span<const std::uint8_t> fields) {
  std::vector<std::uint8_t> request(kRequestHead);
  request[0] = code;
  pelmar::put_u16le(request, 1, static_cast<std::uint16_t>(fields.size()));
  request.insert(request.end(), fields.begin(), fields.end());
  return request;
}

void AppendAddress(std::vector<std::uint8_t>& bytes, std::uint32_t address) {
  // Addresses are kept as a socket address holds them: first octet first in memory.
  std::array<std::uint8_t, kIpv4Size> octets{};
  std::memcpy(octets.data(), &address, octets.size());
  bytes.insert(bytes.end(), octets.begin(), octets.end());
}

std::string DottedAddress(std::uint32_t address) {
  std::array<std::uint8_t, kIpv4Size> o{};
  std::memcpy(o.data(), &address, o.size());
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", unsigned{o[0]}, unsigned{o[1]}, unsigned{o[2]},
                unsigned{o[3]});
  return text.data();
}

// Broadcasts one management request for the device of `slot` and checks
// its reply (the code repeated, length 2, status 0).
bool Exchange(const ExchangeSocket& socket, const IspDeviceSlot& slot, std::uint8_t code,
              std::span<const std::uint8_t> fields) {
  if (!SendNetPacket(socket.Get(), NetMode::kBroadcast, Request(code, fields), NetTargetOf(slot))) return false;
  std::array<std::uint8_t, netpacket::kPayloadRoom> reply{};
  std::uint32_t length = 0;
  if (!ReceiveNetPacket(socket.Get(), reply, length)) return false;
  return length >= kReplySize && reply[0] == code && pelmar::get_u16le(reply, kReplyLengthAt) == kReplyFieldLength &&
         pelmar::get_u16le(reply, kReplyStatusAt) == 0;
}

// One management exchange in a socket of its own.
bool ManagementExchange(const IspDeviceSlot& slot, std::uint8_t code, std::span<const std::uint8_t> fields) {
  ExchangeSocket socket;
  return socket.Open() && Exchange(socket, slot, code, fields);
}

// 0xB4: the device's IPv4 address and the two values that go with it.
bool NetAssignAddress(const IspDeviceSlot& slot) {
  const IspOptions& options = IspState().options;
  std::vector<std::uint8_t> fields;
  AppendAddress(fields, options.NetMcuAddress);
  AppendAddress(fields, options.NetMcuParamA);
  AppendAddress(fields, options.NetMcuParamB);
  return ManagementExchange(slot, kAssignAddress, fields);
}

// 0xB2: the mode the device takes before it connects back.
bool NetSetMode(const IspDeviceSlot& slot, std::uint8_t mode) {
  const std::array<std::uint8_t, 1> fields = {mode};
  return ManagementExchange(slot, kSetMode, fields);
}

// 0xB1, then the wait for the device's connection: up to ten waits of half a
// second for the listening socket. The UDP socket stays open meanwhile and
// is closed in every case; the listening socket is closed once a connection
// was accepted.
bool NetAcceptDevice(IspDeviceSlot& slot) {
  ExchangeSocket socket;
  if (!socket.Open()) return false;
  std::vector<std::uint8_t> fields(sizeof kNetHostTcpPort);
  pelmar::put_u16le(fields, 0, kNetHostTcpPort);
  AppendAddress(fields, IspState().options.NetLocalAddress);
  if (!Exchange(socket, slot, kConnectBack, fields)) return false;
  for (int wait = 0; wait < kNetAcceptWaits; ++wait) {
    if (!os::WaitForConnection(Fd(slot.ListenSocket), kNetAcceptWaitMs)) continue;
    const int connection = os::AcceptConnection(Fd(slot.ListenSocket), kNetTcpTimeoutMs);
    if (connection == os::kNoSocket) return false;
    HoldHandle(slot, connection, kNetworkTransport);
    slot.AcceptedSocket = connection;
    IspState().net_sequence = 1;
    os::CloseNetSocket(Fd(slot.ListenSocket));
    slot.ListenSocket = kClosedHandle;
    return true;
  }
  return false;
}

}  // namespace

bool OpenNetSocket(std::intptr_t& socket_slot, bool udp, int timeout_ms) {
  if (socket_slot != kClosedHandle) return false;
  const IspOptions& options = IspState().options;
  const int s = os::OpenNetSocket(udp ? os::NetSocketKind::kBroadcastUdp : os::NetSocketKind::kListeningTcp,
                                  options.NetLocalAddress, udp ? kNetHostUdpPort : kNetHostTcpPort, timeout_ms);
  if (s == os::kNoSocket) return false;
  socket_slot = s;
  return true;
}

bool SendNetPacket(std::intptr_t socket, NetMode mode, std::span<const std::uint8_t> payload,
                   const netpacket::HardwareAddress& target) {
  if (!ValidSocket(socket)) return false;
  IspLibraryState& state = IspState();
  bool whole = false;
  if (mode == NetMode::kBroadcast) {
    const std::vector<std::uint8_t> packet = netpacket::BroadcastPacket(target, payload);
    whole = !packet.empty() &&
            os::BroadcastDatagram(Fd(socket), packet, kNetDeviceUdpPort) == static_cast<long>(packet.size());
  } else {
    const std::vector<std::uint8_t> packet = netpacket::StreamPacket(state.net_sequence, payload);
    whole = !packet.empty() && os::SendStream(Fd(socket), packet) == packet.size();
  }
  if (whole) ++state.net_sequence;
  return whole;
}

bool ReceiveNetPacket(std::intptr_t socket, std::span<std::uint8_t> payload, std::uint32_t& length,
                      std::size_t* arrived) {
  if (arrived != nullptr) *arrived = 0;
  if (!ValidSocket(socket)) return false;
  std::array<std::uint8_t, netpacket::kPacketSize> area{};
  std::size_t got = 0;
  for (int read = 0; read < kReadsPerPacket && got < area.size(); ++read) {
    const os::NetReadResult result = os::ReadNetSocket(Fd(socket), std::span(area).subspan(got));
    if (result.outcome == os::NetRead::kFailed) {
      if (arrived != nullptr) *arrived = got;
      return false;
    }
    if (result.outcome == os::NetRead::kClosed) break;  // nothing more will come
    got += result.count;
  }
  if (arrived != nullptr) *arrived = got;
  const auto carried = netpacket::DevicePayload(std::span<const std::uint8_t>(area).first(got), payload.size());
  if (!carried) return false;
  std::copy(carried->begin(), carried->end(), payload.begin());
  length = static_cast<std::uint32_t>(carried->size());
  return true;
}

netpacket::HardwareAddress NetTargetOf(const IspDeviceSlot& slot) {
  const bool found = std::any_of(slot.NetAddress.begin(), slot.NetAddress.end(), [](std::uint8_t b) { return b != 0; });
  if (found) return slot.NetAddress;
  netpacket::HardwareAddress stored{};
  std::copy_n(IspState().options.NetModuleMac, stored.size(), stored.begin());
  return stored;
}

bool NetConnect(IspDeviceSlot& slot) {
  IspLibraryState& state = IspState();
  if (state.current_chip == nullptr) return false;
  const std::uint32_t end_value = state.options.RunAfterEnd;
  auto fail = [&] {
    NetSendEnd(slot, end_value);
    return false;
  };
  // Whatever the slot still holds is closed, never left behind.
  NetDisconnect(slot);
  if (!OpenNetSocket(slot.ListenSocket, false, kNetTcpTimeoutMs)) return fail();

  // A device that was given another address, or replaced by another one,
  // must not be reached through a neighbour entry the host still keeps.
  const IspOptions& options = state.options;
  std::optional<std::uint32_t> given_address;
  // Copied out of the packed record: a reference to the field may be misaligned.
  if (options.NetSetMcuAddress != 0) given_address = std::uint32_t{options.NetMcuAddress};
  os::ForgetNeighbours(NetTargetOf(slot), given_address);
  std::this_thread::sleep_for(std::chrono::milliseconds(kNetAfterFlushMs));

  if (options.NetSetMcuAddress != 0) {
    if (!NetAssignAddress(slot)) {
      SendMessage(MessageKind::Info, MessageId::NetSetMcuAddressFailed);
      return fail();
    }
    SendMessage(MessageKind::Info, MessageId::NetSetMcuAddress, DottedAddress(options.NetMcuAddress).c_str());
  }
  if (!NetSetMode(slot, kConnectMode)) return fail();
  if (!NetAcceptDevice(slot)) {
    SendMessage(MessageKind::Info, MessageId::NetWaitTimeout);
    return fail();
  }
  return true;
}

bool NetSendEnd(IspDeviceSlot& slot, std::uint32_t value) {
  const std::array<std::uint8_t, 1> payload = {static_cast<std::uint8_t>(value & kLowByte)};
  const std::vector<std::uint8_t> request = MakeRequest(IspCommand::End, payload);
  return SendNetPacket(slot.Handle, NetMode::kStream, request);
}

void NetDisconnect(IspDeviceSlot& slot) {
  // The accepted connection is held as the handle and goes with it, once.
  CloseDeviceSlot(slot);
  if (slot.ListenSocket != kClosedHandle) {
    os::CloseNetSocket(Fd(slot.ListenSocket));
    slot.ListenSocket = kClosedHandle;
  }
}

}  // namespace trelvi
