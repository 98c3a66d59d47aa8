// Until the network transport exists the network interface finds no device,
// carries no frame and programs nothing.
#include "isp/core/network_hooks.h"

namespace trelvi {

bool NetSendFrame(std::intptr_t /*handle*/, const std::uint8_t* /*bytes*/, std::uint32_t& length) {
  length = 0;
  return false;
}

bool NetReceiveFrame(std::intptr_t /*handle*/, std::uint8_t /*command*/,
                     std::span<std::uint8_t> /*payload*/, std::uint32_t& /*length*/) {
  return false;
}

std::int32_t NetEnumerateDevices(IspDeviceEntry* /*records*/, std::uint32_t /*maximum*/) { return 0; }

std::int32_t NetFlashProgram(std::uint32_t /*index*/, const std::uint8_t* /*image*/, std::uint32_t /*length*/,
                             std::uint32_t /*binary_flag*/) {
  return 0;
}

}  // namespace trelvi
