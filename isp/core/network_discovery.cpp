// The network branch of Trelvi_EnumDevices: one broadcast asks every device
// of the selected series to answer with its hardware address; the answers
// are taken until five receives in a row bring none, the maximum is
// reached or the stop flag is set. Then each device found is connected,
// identified and its configuration read, one after the other, each
// addressed by its own hardware address.
#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "isp/core/isp_commands.h"
#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/net_link.h"
#include "isp/core/network_transport.h"
#include "isp/os/net_socket.h"

namespace trelvi {

namespace {

constexpr std::uint8_t kDiscover = 0xB3;
constexpr int kMissesToEnd = 5;
// The reply's payload: bytes 0..6 are not looked at; byte 7 is the series
// code, bytes 8..13 the device's hardware address.
constexpr std::size_t kReplySeriesAt = 7;
constexpr std::size_t kReplyAddressAt = 8;
constexpr std::size_t kReplySize = kReplyAddressAt + netpacket::HardwareAddress{}.size();

// 0xB3, a length field left zero, the chip type and series code asked for,
// the identify signature.
std::vector<std::uint8_t> DiscoveryRequest(const IspOptions& options) {
  std::vector<std::uint8_t> request = {kDiscover, 0x00, 0x00, options.ChipType, options.ChipSeries};
  request.insert(request.end(), kIdentifySignature.begin(), kIdentifySignature.end());
  return request;
}

// The discovery's UDP socket, closed on every way out.
class DiscoverySocket {
 public:
  DiscoverySocket() = default;
  ~DiscoverySocket() { os::CloseNetSocket(static_cast<int>(socket_)); }
  DiscoverySocket(const DiscoverySocket&) = delete;
  DiscoverySocket& operator=(const DiscoverySocket&) = delete;
  std::intptr_t& Slot() { return socket_; }

 private:
  std::intptr_t socket_ = kClosedHandle;
};

// Takes the answers of the broadcast into the device table and the
// caller's records, up to `limit` devices.
void GatherAnswers(std::intptr_t socket, const DeviceListing& listing, std::uint32_t limit) {
  IspLibraryState& state = IspState();
  const std::uint8_t series = state.options.ChipSeries;
  int misses = 0;
  while (state.device_count < limit) {
    SendNetMessage(MessageKind::Pulse, MessageId::NetDiscoveryTick);
    if (state.stop_requested.load()) break;
    std::array<std::uint8_t, netpacket::kPayloadRoom> reply{};
    std::uint32_t length = 0;
    if (!ReceiveNetPacket(socket, reply, length) || length < kReplySize || reply[kReplySeriesAt] != series) {
      std::this_thread::yield();
      if (++misses == kMissesToEnd) break;
      continue;
    }
    misses = 0;
    const std::uint32_t index = state.device_count;
    netpacket::HardwareAddress address{};
    std::copy_n(reply.begin() + kReplyAddressAt, address.size(), address.begin());
    IspDeviceSlot& slot = state.slots[index];
    slot.DeviceIndex = index;
    slot.NetAddress = address;
    IspDeviceEntry& record = listing.records[index];
    record.DeviceIndex = index;
    std::copy(address.begin(), address.end(), record.ModuleMac);
    std::fill(std::begin(record.BootVersion), std::end(record.BootVersion), 0);
    // The stored address follows the discovery: the last device found.
    std::copy(address.begin(), address.end(), state.options.NetModuleMac);
    state.device_count = index + 1;
  }
}

// Connects to a device just found, identifies it and reads its
// configuration; its record gets the bootloader version. No end frame
// follows: the device stays in its bootloader.
void Probe(IspDeviceSlot& slot, IspDeviceEntry& record) {
  const NetSession session(slot);
  if (!NetConnect(slot)) return;
  if (!CmdIdentify(slot, slot.ChipType, slot.SeriesCode)) {
    SendMessage(MessageKind::Error, MessageId::NetNotIdentified);
    return;
  }
  if (!CmdReadConfigIntoSlot(slot)) {
    SendMessage(MessageKind::Error, MessageId::ReadConfigFailed);
    return;
  }
  std::copy(slot.BootVersion.begin(), slot.BootVersion.end(), record.BootVersion);
}

}  // namespace

std::int32_t NetDiscover(const DeviceListing& listing) {
  IspLibraryState& state = IspState();
  state.device_count = 0;
  state.stop_requested = false;
  // The new table replaces the old one: whatever a slot still holds is closed
  // first, once.
  for (IspDeviceSlot& slot : state.slots) NetDisconnect(slot);
  state.slots.fill(IspDeviceSlot{});
  // The table holds 32 devices; a larger maximum finds at most those.
  const std::uint32_t limit = listing.TableMaximum();
  if (limit == 0) return 0;

  {
    DiscoverySocket socket;
    netpacket::HardwareAddress stored{};
    std::copy_n(state.options.NetModuleMac, stored.size(), stored.begin());
    if (!OpenNetSocket(socket.Slot(), true, kNetUdpTimeoutMs) ||
        !SendNetPacket(socket.Slot(), NetMode::kBroadcast, DiscoveryRequest(state.options), stored)) {
      return 0;
    }
    GatherAnswers(socket.Slot(), listing, limit);
  }
  // Found so far: probed even after a stop.
  const std::uint32_t count = state.device_count;
  for (std::uint32_t index = 0; index < count; ++index) Probe(state.slots[index], listing.records[index]);
  return static_cast<std::int32_t>(count);
}

}  // namespace trelvi
