// The network transport's link to a device: packets over UDP broadcasts and
// over the TCP connection the device opens back to the host, the management
// exchanges (0xB4 settings, 0xB2 mode, 0xB1 connect back), and the setting
// up and tearing down of that connection around an operation.
//
// Ports: the devices take management requests on UDP port 20000 (every
// request is broadcast there); the host's UDP socket is bound to
// NetLocalAddress port 10000, its listening TCP socket to port 10001, which
// is what a device is told to connect to. Nothing of a connection outlives
// the exported call that opened it.
#pragma once

#include <cstdint>
#include <span>

#include "isp/core/device_slot.h"
#include "isp/services/net_packet.h"

namespace trelvi {

inline constexpr std::uint16_t kNetHostUdpPort = 10000;
inline constexpr std::uint16_t kNetHostTcpPort = 10001;
inline constexpr std::uint16_t kNetDeviceUdpPort = 20000;
// Time-outs of the UDP sockets and of the listening socket (and so of the
// connection accepted from it).
inline constexpr int kNetUdpTimeoutMs = 10;
inline constexpr int kNetTcpTimeoutMs = 100;
// The connect-back wait: this many waits of at most kNetAcceptWaitMs each.
inline constexpr int kNetAcceptWaits = 10;
inline constexpr int kNetAcceptWaitMs = 500;
// The pause after the neighbour entries were flushed, before the first
// request goes out.
inline constexpr int kNetAfterFlushMs = 200;

enum class NetMode {
  kBroadcast,  // a datagram to every device, addressed by the header's hardware address
  kStream,     // a 524-byte packet on the device's connection
};

// Opens a socket into `socket_slot`, which must hold kClosedHandle (a slot
// that holds a socket is left alone and the call fails): UDP bound to
// NetLocalAddress:10000 with broadcasting, or TCP bound to
// NetLocalAddress:10001 and listening; time-outs of `timeout_ms`.
bool OpenNetSocket(std::intptr_t& socket_slot, bool udp, int timeout_ms);

// Sends one packet: broadcast with `target` in its header, or on the
// connection with the sequence number. True only when the socket took the
// whole packet; the sequence number then goes up by one.
bool SendNetPacket(std::intptr_t socket, NetMode mode, std::span<const std::uint8_t> payload,
                   const netpacket::HardwareAddress& target = {});

// Receives one packet in at most two reads into a 524-byte area (a read
// that times out counts as one; any other socket error fails at once) and
// copies its payload into `payload`. `length` out: the payload length. A
// wrong magic, a nonzero zero field, or a payload above 512 bytes, above
// the room of `payload` or not arrived in full fails. `arrived` (when
// given) out: the bytes of the packet that came, taken or not.
bool ReceiveNetPacket(std::intptr_t socket, std::span<std::uint8_t> payload, std::uint32_t& length,
                      std::size_t* arrived = nullptr);

// The hardware address management requests for the device in `slot` carry:
// its own, as discovery found it, else the stored NetModuleMac.
netpacket::HardwareAddress NetTargetOf(const IspDeviceSlot& slot);

// The whole connection set-up for the device in `slot` (a slot of the device
// table): the listening socket, the neighbour flush and its pause, 0xB4 when
// NetSetMcuAddress is on, 0xB2, 0xB1 and the wait for the connection. True
// with the slot's Handle (and AcceptedSocket) connected. Every failure after
// the first checks sends the end frame with RunAfterEnd (on a closed handle
// that send simply fails).
bool NetConnect(IspDeviceSlot& slot);

// Sends the end frame (0xA2, the low byte of `value`) on the connection;
// no reply is awaited. False when it could not be sent.
bool NetSendEnd(IspDeviceSlot& slot, std::uint32_t value);

// Closes the accepted connection (Handle and AcceptedSocket become closed,
// the socket is closed once) and the listening socket if it is still open.
void NetDisconnect(IspDeviceSlot& slot);

// Disconnects the slot when the operation that connected it ends, on every
// path.
class NetSession {
 public:
  explicit NetSession(IspDeviceSlot& slot) : slot_(slot) {}
  ~NetSession() { NetDisconnect(slot_); }
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

 private:
  IspDeviceSlot& slot_;
};

}  // namespace trelvi
