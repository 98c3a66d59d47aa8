#include "isp/core/transport.h"

#include <algorithm>
#include <array>

#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kMaximumMask = 0xFF;  // only the low byte of a maximum count counts

// By InterfaceType: TRELVI_INTERFACE_USB, _SERIAL, _NETWORK (the network
// table is the slot network_transport.cpp keeps for the network transport).
constexpr std::array<const Transport*, 3> kTransports = {&kUsbTransport, &kSerialTransport, &kNetworkTransport};
static_assert(TRELVI_INTERFACE_USB == 0 && TRELVI_INTERFACE_SERIAL == 1 && TRELVI_INTERFACE_NETWORK == 2);

const Transport* TransportOf(const IspOptions& options) {
  return options.InterfaceType < kTransports.size() ? kTransports[options.InterfaceType] : nullptr;
}

}  // namespace

const Transport* PickTransport(const IspOptions& given) {
  const Transport* transport = TransportOf(given);
  if (transport == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidInterfaceSetIspOption, static_cast<int>(given.InterfaceType));
  }
  return transport;
}

// The stored options never name an interface the library does not have
// (Trelvi_SetIspOption refuses them); all-zero options name USB.
const Transport& CurrentTransport() {
  const Transport* transport = TransportOf(IspState().options);
  return transport != nullptr ? *transport : kUsbTransport;
}

std::uint32_t DeviceListing::TableMaximum() const {
  return std::min<std::uint32_t>(maximum & kMaximumMask, kDeviceSlotCount);
}

bool OpenDevice(IspDeviceSlot& slot) {
  CloseDeviceSlot(slot);
  return CurrentTransport().open(slot);
}

bool SendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length) {
  return CurrentTransport().send_frame(handle, bytes, length);
}

bool ReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                  std::uint32_t& length) {
  return CurrentTransport().receive_frame(handle, command, payload, length);
}

}  // namespace trelvi
