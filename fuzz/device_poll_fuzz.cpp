// The device poll of a serial port (Trelvi_GetIspDeviceInfor), as the
// bootloader answers it: the identify reply, then the configuration reply.
// The input's first byte picks the selected chip, the second whether a stop
// was requested; the rest is what the port delivers to the port the last
// poll left open. A poll either finds the selected chip, keeps the port open
// and brings the caller's entry up to date from the replies, or closes the
// port and leaves what the entry says of the chip as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/fuzz_wire.h"
#include "isp/core/device_slot.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "isp/os/serial_port.h"
#include "trelviisp/isp_api.h"

namespace {

constexpr std::size_t kHeaderBytes = 2;
constexpr std::uint8_t kStopBit = 0x01;
constexpr std::uint8_t kUntouched = 0xEE;

struct Chip {
  std::uint8_t series;
  std::uint8_t type;
};
// Families the poll treats apart: one that primes its port, one with a
// short unique ID, ones that adopt a reported type by one half of it.
constexpr std::array<Chip, 5> kChips = {{{0x14, 0x3F}, {0x12, 0x30}, {0x11, 0x51}, {0x16, 0x22}, {0x10, 0x42}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes || size > pelmar::fuzz::kLargestWireInput) return 0;
  trelvi::IspLibraryState& state = trelvi::IspState();
  const Chip chip = kChips[data[0] % kChips.size()];
  state.options = IspOptions{};
  state.options.InterfaceType = TRELVI_INTERFACE_SERIAL;
  state.options.ChipSeries = chip.series;
  state.options.ChipType = chip.type;
  state.options.CfgSwitchG = 1;  // the port stays open between polls
  state.port_primed = true;
  state.chips[0] = trelvi::ChipDescriptor{};
  state.chips[0].SeriesCode = trelvi::SeriesCode{chip.series};
  state.chips[0].ChipType = chip.type;
  state.current_chip = &state.chips[0];
  state.stop_requested = (data[1] & kStopBit) != 0;
  state.device_count = 1;

  const pelmar::fuzz::FarEnd bootloader(std::span(data + kHeaderBytes, size - kHeaderBytes));
  trelvi::IspDeviceSlot& slot = state.slots[0];
  slot = trelvi::IspDeviceSlot{};
  trelvi::HoldHandle(slot, bootloader.Near(), trelvi::kSerialTransport);
  trelvi::os::SetSerialTimeouts(bootloader.Near(), trelvi::os::SerialTimeouts{0, 0, 0, 0, 0});

  IspDeviceEntry entry;
  std::memset(&entry, kUntouched, sizeof entry);
  const IspDeviceEntry before = entry;
  const std::int32_t ready = Trelvi_GetIspDeviceInfor(0, &entry);
  if (ready == 1) {
    // The port stays open for the run that follows, and the entry shows what the chip said.
    if (slot.Handle == trelvi::kClosedHandle || entry.PortReady != 1) __builtin_trap();
    if (std::memcmp(entry.BootVersion, slot.BootVersion.data(), sizeof entry.BootVersion) != 0 ||
        std::memcmp(entry.ChipUid, slot.ChipUid.data(), sizeof entry.ChipUid) != 0) {
      __builtin_trap();
    }
    trelvi::CloseDeviceSlot(slot);
  } else {
    if (ready != 0 || slot.Handle != trelvi::kClosedHandle) __builtin_trap();
    if (std::memcmp(entry.BootVersion, before.BootVersion, sizeof entry.BootVersion) != 0 ||
        std::memcmp(entry.ChipUid, before.ChipUid, sizeof entry.ChipUid) != 0 || entry.HasUid != before.HasUid) {
      __builtin_trap();
    }
  }
  return 0;
}
