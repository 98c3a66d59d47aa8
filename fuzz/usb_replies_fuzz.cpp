// Bootloader replies over USB, as the device's reads deliver them. The
// input's first four bytes are the command the host waits for, the payload
// length it expects and the room of its buffer (each in units of four
// bytes), and the chip the stored options name (plain, one that replies on
// endpoint 3, one that asks to be powered again); the rest are the reads
// (scripted_usb_driver.h). The receive completes a reply by its own length
// field in at most three reads: it must never read or write outside its
// buffers, and what it accepts is exactly the reply the reads brought.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/scripted_usb_driver.h"
#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "platform/byte_order.h"

namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kUnit = 4;

struct Chip {
  std::uint8_t series;
  std::uint8_t type;
};
// A chip without quirks, the one that replies on endpoint 3, the one that
// reports the need to be powered again.
constexpr std::array<Chip, 3> kChips = {{{0x14, 0x3F}, {0x11, 0x55}, {0x13, 0x79}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmar::fuzz::UseScriptedUsbOnce();
  if (size < kHeaderBytes) return 0;
  const std::uint8_t command = data[0];
  const Chip chip = kChips[data[3] % kChips.size()];
  IspOptions& options = trelvi::IspState().options;
  options.InterfaceType = TRELVI_INTERFACE_USB;
  options.ChipSeries = chip.series;
  options.ChipType = chip.type;
  pelmar::fuzz::SetUsbReplies(std::span(data + kHeaderBytes, size - kHeaderBytes));

  std::vector<std::uint8_t> payload(data[2] * kUnit);
  std::uint32_t length = static_cast<std::uint32_t>(data[1] * kUnit);
  if (!trelvi::kUsbTransport.receive_frame(pelmar::fuzz::kScriptedUsbHandle, command, payload, length)) return 0;

  // Accepted: the reads brought the echo, the length field and the whole payload.
  const std::vector<std::uint8_t>& read = pelmar::fuzz::UsbBytesRead();
  if (length > payload.size() || read.size() < trelvi::frame::kResponsePayloadAt + length) __builtin_trap();
  if (read[trelvi::frame::kResponseCommandAt] != command ||
      pelmar::get_u16le(read, trelvi::frame::kResponseLengthAt) != length) {
    __builtin_trap();
  }
  if (!std::equal(payload.begin(), payload.begin() + length, read.begin() + trelvi::frame::kResponsePayloadAt)) {
    __builtin_trap();
  }
  return 0;
}
