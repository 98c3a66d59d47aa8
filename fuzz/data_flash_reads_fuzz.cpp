// Data-flash read replies over USB, a serial port and the network, as the
// device sends them for each chunk of a read. The input's first three bytes
// are the interface, the length to read (in units of four bytes) and the
// transfer block size that sets the chunk; the rest is what the device
// sends: the USB reads (scripted_usb_driver.h), or the bytes on the line or
// connection. The chunks land in a buffer of exactly the length asked: a
// reply that carries more or other than its chunk must never be written
// past it, and an accepted chunk is exactly the data the reply carried.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_wire.h"
#include "fuzz/scripted_usb_driver.h"
#include "isp/core/data_flash.h"
#include "isp/core/isp_state.h"
#include "isp/core/messages.h"
#include "isp/os/serial_port.h"
#include "platform/byte_order.h"

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr std::uint32_t kUnit = 4;
// Not 0: a read at address 0 waits 100 ms before its reply, as chips need.
constexpr std::uint32_t kAddress = 0x400;
// Block sizes from the smallest (one byte a chunk) to beyond what a reply can carry.
constexpr std::array<std::uint32_t, 6> kBlockSizes = {1, 7, 64, 512, 1030, 4096};
constexpr std::array<std::uint32_t, 3> kInterfaces = {TRELVI_INTERFACE_USB, TRELVI_INTERFACE_SERIAL,
                                                      TRELVI_INTERFACE_NETWORK};

// Where the data of a one-chunk read reply lies in what the device sent:
// after the reply's header and result word; on a serial line after the
// line's prefix too; on the network in the payloads of the packets, each
// 524 bytes with a 12-byte header and its payload length at byte 10.
constexpr std::size_t kReplyDataAt = 6;
constexpr std::size_t kSerialPrefix = 2;
constexpr std::size_t kNetPacketSize = 524;
constexpr std::size_t kNetHeaderSize = 12;
constexpr std::size_t kNetLengthAt = 10;
constexpr std::uint32_t kChunkReserve = 6;

std::vector<std::uint8_t> NetPayloads(std::span<const std::uint8_t> wire) {
  std::vector<std::uint8_t> joined;
  for (std::size_t at = 0; at + kNetHeaderSize <= wire.size(); at += kNetPacketSize) {
    const std::size_t n = pelmar::get_u16le(wire, at + kNetLengthAt);
    const std::size_t end = std::min(at + kNetHeaderSize + n, wire.size());
    joined.insert(joined.end(), wire.begin() + static_cast<std::ptrdiff_t>(at + kNetHeaderSize),
                  wire.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return joined;
}

void CheckOneChunk(std::span<const std::uint8_t> sent, std::size_t data_at, const std::vector<std::uint8_t>& buffer) {
  if (sent.size() < data_at + buffer.size() ||
      !std::equal(buffer.begin(), buffer.end(), sent.begin() + static_cast<std::ptrdiff_t>(data_at))) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmar::fuzz::UseScriptedUsbOnce();
  if (size < kHeaderBytes || size > pelmar::fuzz::kLargestWireInput) return 0;
  trelvi::IspLibraryState& state = trelvi::IspState();
  const std::uint32_t interface = kInterfaces[data[0] % kInterfaces.size()];
  state.options.InterfaceType = interface;
  state.transfer_block_size = kBlockSizes[data[2] % kBlockSizes.size()];
  const std::span<const std::uint8_t> wire(data + kHeaderBytes, size - kHeaderBytes);

  std::vector<std::uint8_t> buffer(data[1] * kUnit);
  trelvi::IspDeviceSlot slot;
  const auto length = static_cast<std::uint32_t>(buffer.size());
  const std::uint32_t block = state.transfer_block_size;
  const bool one_chunk = length > 0 && length <= (block > kChunkReserve ? block - kChunkReserve : 1);
  bool read = false;
  if (interface == TRELVI_INTERFACE_USB) {
    pelmar::fuzz::SetUsbReplies(wire);
    slot.Handle = pelmar::fuzz::kScriptedUsbHandle;
    read = trelvi::ReadDataFlashChunks(slot, kAddress, length, buffer.data(), trelvi::MessageId::ReadDataFlashFailed);
    if (read && one_chunk) CheckOneChunk(pelmar::fuzz::UsbBytesRead(), kReplyDataAt, buffer);
    return 0;
  }
  const pelmar::fuzz::FarEnd device(wire);
  slot.Handle = device.Near();
  if (interface == TRELVI_INTERFACE_SERIAL) {
    trelvi::os::SetSerialTimeouts(device.Near(), trelvi::os::SerialTimeouts{0, 0, 0, 0, 0});
    read = trelvi::ReadDataFlashChunks(slot, kAddress, length, buffer.data(), trelvi::MessageId::ReadDataFlashFailed);
    trelvi::os::CloseSerialPort(device.Near());
    if (read && one_chunk) CheckOneChunk(wire, kSerialPrefix + kReplyDataAt, buffer);
  } else {
    read = trelvi::ReadDataFlashChunks(slot, kAddress, length, buffer.data(), trelvi::MessageId::ReadDataFlashFailedNet);
    close(device.Near());
    if (read && one_chunk) CheckOneChunk(NetPayloads(wire), kReplyDataAt, buffer);
  }
  return 0;
}
