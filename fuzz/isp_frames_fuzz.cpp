// Bootloader frames on a serial line, as the other side sends them. The
// input's first three bytes are the command the host waits for, the payload
// length it expects and the room of its buffer (each in units of four
// bytes); the rest is what the port delivers. The host's receive must never
// read or write outside its buffers and hand out no more than fits. The same
// bytes, read as requests by the virtual bootloader, must come apart into
// whole frames, and every reply it makes must pass the host's receive
// unchanged: the two sides' framing, written apart, agree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/core/transport.h"
#include "isp/os/serial_port.h"
#include "platform/byte_order.h"
#include "sim/virtual_bootloader/serial_framing.h"
#include "sim/virtual_bootloader/virtual_bootloader.h"

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kUnit = 4;
constexpr std::size_t kLargestInput = 32 * 1024;  // well inside a pipe's buffer
constexpr std::size_t kRequestHeader = 3;         // command, 16-bit length
constexpr std::size_t kReplyHeader = 4;           // echo, status, 16-bit length
constexpr std::size_t kMostPayload = 1024;

// The host's serial receive over a pipe holding `bytes`, the way a port
// would deliver them; reads return at once with what is there.
bool ReceiveFromPort(std::span<const std::uint8_t> bytes, std::uint8_t command, std::span<std::uint8_t> payload,
                     std::uint32_t& length) {
  int fds[2];
  if (pipe(fds) != 0) __builtin_trap();
  if (!bytes.empty() && write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    __builtin_trap();
  }
  close(fds[1]);
  trelvi::os::SetSerialTimeouts(fds[0], trelvi::os::SerialTimeouts{0, 0, 0, 0, 0});
  const bool accepted = trelvi::kSerialTransport.receive_frame(fds[0], command, payload, length);
  trelvi::os::CloseSerialPort(fds[0]);
  return accepted;
}

pelmar::sim::VirtualBootloader& Device() {
  static pelmar::sim::VirtualBootloader device({0x14, 0x3F, 0x400, 0});
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes || size > kLargestInput) return 0;
  const std::uint8_t command = data[0];
  const std::span<const std::uint8_t> wire(data + kHeaderBytes, size - kHeaderBytes);

  std::vector<std::uint8_t> payload(data[2] * kUnit);
  std::uint32_t length = static_cast<std::uint32_t>(data[1] * kUnit);
  if (ReceiveFromPort(wire, command, payload, length) && length > payload.size()) __builtin_trap();

  std::vector<std::uint8_t> stream(wire.begin(), wire.end());
  unsigned bad = 0;
  for (const auto& request : pelmar::sim::TakeSerialRequests(stream, bad)) {
    if (request.size() < kRequestHeader || request.size() != kRequestHeader + pelmar::get_u16le(request, 1)) {
      __builtin_trap();
    }
    const pelmar::sim::BootloaderReply reply = Device().Handle(request);
    Device().ClearLogs();
    if (reply.silent) __builtin_trap();  // no fault knob is set
    const std::vector<std::uint8_t> reply_wire = pelmar::sim::WrapSerialReply(reply.frame, false);
    std::vector<std::uint8_t> received(kMostPayload);
    std::uint32_t received_length = 0;
    if (!ReceiveFromPort(reply_wire, request[0], received, received_length)) __builtin_trap();
    const std::span<const std::uint8_t> sent = std::span(reply.frame).subspan(kReplyHeader);
    if (received_length != sent.size() || !std::equal(sent.begin(), sent.end(), received.begin())) {
      __builtin_trap();
    }
  }
  return 0;
}
