// Trelvi_EnumDevices: the current transport fills the device table and the
// caller's records (USB: usb_enumeration.cpp, serial ports:
// serial_transport.cpp, the network: network_transport.cpp).
#include "isp/core/busy_state.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "trelviisp/isp_api.h"

extern "C" TRELVI_ISP_API int32_t Trelvi_EnumDevices(IspDeviceEntry* records, uint32_t maximum,
                                                     uint8_t* lastSeries, uint8_t* lastType,
                                                     uint32_t* zeroOut) {
  using namespace trelvi;
  IspLibraryState& state = IspState();
  try {
    // Arrival and removal handling waits until the table is filled.
    const BusyScope busy;
    state.adapter_gpio_low_ready = false;
    state.adapter_gpio_high_ready = false;
    state.port_primed = false;
    if (state.current_chip == nullptr || records == nullptr) return 0;
    return CurrentTransport().list_devices({records, maximum, lastSeries, lastType, zeroOut});
  } catch (...) {
    // No exception crosses the interface; the devices taken so far stand,
    // with their records.
    return static_cast<int32_t>(state.device_count);
  }
}
