// Reply packets on a network connection, as a device sends them. The
// input's first three bytes are the command the host waits for, the data
// length it expects and the room of its buffer (each in units of four
// bytes); the rest is what the connection delivers before it closes. The
// host's receive must never read or write outside its buffers and hand out
// no more than fits.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/core/transport.h"

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kUnit = 4;
constexpr std::size_t kLargestInput = 32 * 1024;  // well inside a socket pair's buffer

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes || size > kLargestInput) return 0;
  const std::uint8_t command = data[0];
  const std::span<const std::uint8_t> wire(data + kHeaderBytes, size - kHeaderBytes);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
  if (!wire.empty() && write(ends[1], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
    __builtin_trap();
  }
  close(ends[1]);  // the reads end at the close instead of waiting out a time-out

  std::vector<std::uint8_t> payload(data[2] * kUnit);
  std::uint32_t length = static_cast<std::uint32_t>(data[1] * kUnit);
  if (trelvi::kNetworkTransport.receive_frame(ends[0], command, payload, length) && length > payload.size()) {
    __builtin_trap();
  }
  close(ends[0]);
  return 0;
}
