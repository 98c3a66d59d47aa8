// The network transport's table: the third interface (TRELVI_INTERFACE_NETWORK).
//
// NETWORK TRANSPORT SLOT. Until the network transport is built, this table
// finds no device, opens and carries nothing and programs nothing; its block
// size is already the network's 512 bytes. The network transport replaces
// the functions below with its own (discovery for list_devices, the TCP
// connection's frames for send_frame/receive_frame, its own programming run
// for program_run) and keeps the rest of the core as it is.
#include <unistd.h>

#include "isp/core/transport.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kBlockSize = 512;

bool Open(IspDeviceSlot& /*slot*/) { return false; }  // a network device connects in its own way

// A network handle is a socket.
void Close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

bool Send(std::intptr_t /*handle*/, const std::uint8_t* /*bytes*/, std::uint32_t& length) {
  length = 0;
  return false;
}

bool Receive(std::intptr_t /*handle*/, std::uint8_t /*command*/, std::span<std::uint8_t> /*payload*/,
             std::uint32_t& /*length*/) {
  return false;
}

std::int32_t Discover(const DeviceListing& /*listing*/) { return 0; }

std::uint32_t BlockSize(const IspOptions& /*given*/) { return kBlockSize; }

std::int32_t ProgramRun(std::uint32_t /*index*/, const std::uint8_t* /*image*/, std::uint32_t /*length*/,
                        std::uint32_t /*binary_flag*/) {
  return 0;
}

}  // namespace

constinit const Transport kNetworkTransport = {
    .open = Open,
    .close = Close,
    .send_frame = Send,
    .receive_frame = Receive,
    .list_devices = Discover,
    .block_size = BlockSize,
    .take_options = nullptr,
    .watches_arrival = false,
    .run_keeps_open_handle = false,
    .line = nullptr,
    .poll_device = nullptr,
    .program_run = ProgramRun,
};

}  // namespace trelvi
