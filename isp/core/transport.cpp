#include "isp/core/transport.h"

#include "isp/core/isp_api.h"
#include "isp/core/isp_state.h"
#include "isp/core/network_hooks.h"
#include "isp/core/serial_transport.h"
#include "isp/core/usb_transport.h"

namespace trelvi {

bool SendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length) {
  switch (IspState().options.InterfaceType) {
    case TRELVI_INTERFACE_USB: return UsbSendFrame(handle, bytes, length);
    case TRELVI_INTERFACE_SERIAL: return SerialSendFrame(handle, bytes, length);
    case TRELVI_INTERFACE_NETWORK: return NetSendFrame(handle, bytes, length);
    default: return false;
  }
}

bool ReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                  std::uint32_t& length) {
  switch (IspState().options.InterfaceType) {
    case TRELVI_INTERFACE_USB: return UsbReceiveFrame(handle, command, payload, length);
    case TRELVI_INTERFACE_SERIAL: return SerialReceiveFrame(handle, command, payload, length);
    case TRELVI_INTERFACE_NETWORK: return NetReceiveFrame(handle, command, payload, length);
    default: return false;
  }
}

}  // namespace trelvi
