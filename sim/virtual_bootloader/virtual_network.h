// Virtual bootloaders on a private network: the device side of the network
// ISP transport. One VirtualNetwork holds any number of devices, each a
// VirtualBootloader with its own 6-byte hardware address, behind one UDP
// socket on port 20000 (all addresses) and one thread; a device that is
// asked to connect back opens a TCP connection to the host on a thread of
// its own and answers request frames there.
//
// The wire, as the devices see it (little-endian):
//   packet   magic (host 0x57 0xAB, device 0x55 0xAA), two zero bytes,
//            6 bytes (requests: the target's hardware address; TCP: the
//            32-bit sequence number and two zero bytes), payload length,
//            payload. A datagram is 12 + n bytes; a TCP packet always 524.
//   0xB3     discovery, answered by every device (payload: code, length,
//            chip type, series code, the identify signature)
//   0xB4     IPv4 settings: address, two parameters (4 bytes each)
//   0xB2     mode byte; a 0xB1 is taken only after one
//   0xB1     connect back: port (16-bit), host IPv4 address
// Management requests other than discovery are taken only by the device
// whose hardware address is in the header. Replies go to the sender's
// address, port 10000: payload code, length 2, status (0 taken, 1 not).
// A discovery reply is 14 bytes: code, length 11, status 0, one zero byte,
// chip type, series code, hardware address.
//
// Devices answer discovery one after another (SetDiscoveryGap, 30 ms by
// default), as devices on a real network answer at different moments: a
// host receive reads twice and drops a datagram that arrives in its second
// read. On its connection a device takes one request frame per packet and
// answers with one packet, or with as many as its bootloader's split_reply
// knob says; the end command (0xA2) gets no answer and closes the
// connection. Devices keep their state (flash, data flash, OTP,
// configuration, settings) across connections.
//
// Every socket is opened only in a private network namespace
// (sim/private_network); every wait is bounded; Stop() (and the
// destructor) ends every thread and closes every socket.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/virtual_bootloader/virtual_bootloader.h"

namespace pelmar::sim {

inline constexpr std::uint16_t kDeviceUdpPort = 20000;  // management requests arrive here
inline constexpr std::uint16_t kHostUdpPort = 10000;    // replies go to the sender's address, this port
inline constexpr std::size_t kNetHeaderSize = 12;
inline constexpr std::size_t kNetPayloadRoom = 512;
inline constexpr std::size_t kNetPacketSize = kNetHeaderSize + kNetPayloadRoom;  // every TCP packet

inline constexpr std::uint8_t kNetConnectBack = 0xB1;
inline constexpr std::uint8_t kNetSetMode = 0xB2;
inline constexpr std::uint8_t kNetDiscover = 0xB3;
inline constexpr std::uint8_t kNetAssignAddress = 0xB4;
inline constexpr std::uint8_t kNetStatusTaken = 0x00;
inline constexpr std::uint8_t kNetStatusRefused = 0x01;

using HardwareAddress = std::array<std::uint8_t, 6>;
using Ipv4Address = std::array<std::uint8_t, 4>;  // first octet first, as on the wire

// Network fault knobs of one device. Replies spread over several TCP
// packets (two, or five: more than a host takes) come from the
// bootloader's own knob: BootloaderFaults::split_reply (with only_command).
struct NetDeviceFaults {
  bool no_connect_back = false;      // takes 0xB1 but never connects
  std::optional<std::uint8_t> discovery_series;  // discovery answers this series code instead of its own
  std::uint8_t refuse_request = 0;   // this management request is answered with status 1
  std::uint8_t ignore_request = 0;   // this management request (0xB3 too) gets no answer
  bool wrong_magic_udp = false;      // management replies start 0xAA 0x55
  bool wrong_magic = false;          // TCP reply packets start 0xAA 0x55
  bool nonzero_zero_field = false;   // TCP reply packets carry 0x01 in byte 2
  bool packet_in_two_writes = false; // each TCP reply packet goes out in two writes...
  std::uint32_t write_gap_ms = 20;   // ...this far apart
  // After this many answered frames on a connection (0: never), the next
  // request frame is not answered: the device closes its connection and is
  // gone from the network (answers nothing) until SetFaults is called again.
  std::uint32_t vanish_after_frames = 0;
};

// One management datagram a device took (discovery, or addressed to it).
struct NetManagementRequest {
  HardwareAddress header_address{};  // bytes 4..9
  std::vector<std::uint8_t> payload;
  bool answered = false;
};

// The IPv4 settings a 0xB4 gave a device.
struct NetDeviceSettings {
  Ipv4Address address{};
  Ipv4Address param_a{};
  Ipv4Address param_b{};
};

// One connect-back as asked by 0xB1, and whether the connection was made.
struct NetConnectBack {
  Ipv4Address address{};
  std::uint16_t port = 0;
  bool connected = false;
};

// One TCP packet a device received (its header checked), as sent.
struct NetIspPacket {
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> payload;
};

class VirtualNetwork {
 public:
  VirtualNetwork();
  ~VirtualNetwork();
  VirtualNetwork(const VirtualNetwork&) = delete;
  VirtualNetwork& operator=(const VirtualNetwork&) = delete;

  // Adds a device (before or after Start) and returns its index, counted
  // from 0 in the order added. `device` may be shared with the test.
  int AddDevice(const HardwareAddress& address, const VirtualChip& chip);
  int AddDevice(const HardwareAddress& address, std::shared_ptr<VirtualBootloader> device);

  // Opens UDP port 20000 and starts answering. False, with the reason in
  // `error`, outside a private network namespace or when the port is taken.
  bool Start(std::string* error = nullptr);
  // Ends every connection and thread and closes every socket. Idempotent.
  void Stop();

  // Pause between the discovery replies of consecutive devices.
  void SetDiscoveryGap(std::chrono::milliseconds gap);

  int DeviceCount() const;
  // The device's bootloader: flash, data flash, OTP, configuration, its
  // own fault knobs and request logs.
  std::shared_ptr<VirtualBootloader> Device(int index) const;
  HardwareAddress AddressOf(int index) const;
  NetDeviceFaults Faults(int index) const;
  // Sets the knobs; also brings back a device that vanished.
  void SetFaults(int index, const NetDeviceFaults& faults);

  std::vector<NetManagementRequest> ManagementRequests(int index) const;
  std::optional<NetDeviceSettings> Settings(int index) const;  // from the last 0xB4
  std::vector<std::uint8_t> Modes(int index) const;              // every 0xB2 mode byte
  std::vector<NetConnectBack> ConnectBacks(int index) const;
  std::vector<NetIspPacket> IspPackets(int index) const;
  bool Connected(int index) const;
  bool Gone(int index) const;
  // Waits until the device has no connection (its last one closed and every
  // frame it received carried out, the end frame included); false when it
  // still has one after `limit`. Call it before reading what a run left on
  // the device: the host does not wait for the end frame to be handled.
  bool WaitUntilIdle(int index, std::chrono::milliseconds limit) const;
  // Management requests that no device took (no device has the header's
  // address), and malformed datagrams and packets, in words.
  std::vector<NetManagementRequest> UnclaimedRequests() const;
  std::vector<std::string> ProtocolErrors() const;
  void ClearLogs();

 private:
  struct Node;  // one device on the network
  struct PendingReply;

  void RunUdp();
  void HandleDatagram(const std::vector<std::uint8_t>& datagram, std::uint32_t source_ip);
  void SendDue();
  void Queue(const Node& device, std::uint32_t to_ip, std::vector<std::uint8_t> payload, bool spaced);
  std::optional<std::chrono::steady_clock::time_point> NextSend() const;
  void StartConnection(Node& device, const Ipv4Address& address, std::uint16_t port);
  void Serve(Node& device, Ipv4Address address, std::uint16_t port);
  bool ServePacket(Node& device, int socket, std::span<const std::uint8_t> packet,
                   std::uint32_t& answered);
  bool SendReply(Node& device, int socket, const BootloaderReply& reply, std::uint32_t sequence);
  bool Ending(const Node& device) const;
  void Error(std::string text);
  Node& At(int index);
  const Node& At(int index) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::vector<std::unique_ptr<Node>> devices_;
  std::vector<PendingReply> pending_;
  std::vector<NetManagementRequest> unclaimed_;
  std::vector<std::string> errors_;
  std::chrono::milliseconds discovery_gap_{30};
  std::chrono::steady_clock::time_point last_spaced_{};  // when the last discovery reply went out
  int udp_ = -1;
  std::atomic<bool> stop_{false};
  std::thread udp_thread_;
};

}  // namespace pelmar::sim
