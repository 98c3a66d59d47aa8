// The network transport's table: the third interface
// (TRELVI_INTERFACE_NETWORK). Devices are found by a UDP broadcast
// (network_discovery.cpp) and reached over the TCP connection each opens
// back to the host for one exported call (net_link.h). A request frame
// travels as one 524-byte packet; a reply may come in up to four. A
// network device is never opened as USB and serial devices are: the
// operations that need one (the OTP calls, device information) find none.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "isp/core/isp_frame.h"
#include "isp/core/net_link.h"
#include "isp/core/network_transport.h"
#include "isp/os/net_socket.h"
#include "platform/byte_order.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kBlockSize = 512;
// A reply frame is gathered from at most this many packets.
constexpr int kReplyPackets = 4;
constexpr auto kFailedReceivePause = std::chrono::milliseconds(1);

bool Open(IspDeviceSlot& /*slot*/) { return false; }  // a network device connects back instead

void Close(std::intptr_t handle) { os::CloseNetSocket(static_cast<int>(handle)); }

// The frame as one TCP packet.
bool Send(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length) {
  if (bytes == nullptr || length > netpacket::kPayloadRoom ||
      !SendNetPacket(handle, NetMode::kStream, std::span(bytes, length))) {
    length = 0;
    return false;
  }
  return true;
}

// The reply frame (echo, status, length, data) for `length` data bytes
// expected, from up to four packets: exactly the expected bytes, echoing
// the command. Only a receive that brought nothing is tried again: a packet
// that came and cannot be taken (malformed, or longer than what is still
// missing) would leave a hole in the reply, so the reply fails instead of
// being joined around it.
bool Receive(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload, std::uint32_t& length) {
  std::array<std::uint8_t, kReplyPackets * netpacket::kPayloadRoom> reply{};
  const std::size_t expected = std::size_t{length} + frame::kResponsePayloadAt;
  if (expected > reply.size()) return false;
  std::size_t got = 0;
  for (int attempt = 0; attempt < kReplyPackets && got < expected; ++attempt) {
    // Each packet may fill only what is still missing: a reply longer than
    // asked is refused, never copied past its room.
    std::uint32_t n = 0;
    std::size_t arrived = 0;
    if (!ReceiveNetPacket(handle, std::span(reply).subspan(got, expected - got), n, &arrived)) {
      if (arrived > 0) return false;
      std::this_thread::sleep_for(kFailedReceivePause);
      continue;
    }
    got += n;
  }
  if (got != expected || reply[frame::kResponseCommandAt] != command) return false;
  const std::size_t size = pelmar::get_u16le(reply, frame::kResponseLengthAt);
  if (size > got - frame::kResponsePayloadAt || size > payload.size()) return false;
  std::copy_n(reply.begin() + frame::kResponsePayloadAt, size, payload.begin());
  length = static_cast<std::uint32_t>(size);
  return true;
}

std::uint32_t BlockSize(const IspOptions& /*given*/) { return kBlockSize; }

}  // namespace

constinit const Transport kNetworkTransport = {
    .open = Open,
    .close = Close,
    .send_frame = Send,
    .receive_frame = Receive,
    .list_devices = NetDiscover,
    .block_size = BlockSize,
    .take_options = nullptr,
    .watches_arrival = false,
    .run_keeps_open_handle = false,
    .line = nullptr,
    .poll_device = nullptr,
    .program_run = NetProgramRun,
    .data_block_size = 0,
    .identifies_before_data = false,
    .write_data_flash = NetWriteDataFlash,
    .read_data_flash = NetReadDataFlash,
};

}  // namespace trelvi
