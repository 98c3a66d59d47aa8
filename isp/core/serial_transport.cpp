#include "isp/core/serial_transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "platform/byte_order.h"
#include "platform/serial_port.h"

namespace trelvi {

namespace {

constexpr int kReadTries = 3;
constexpr auto kFailedReadPause = std::chrono::milliseconds(1);
constexpr std::size_t kPrefixSize = 2;
constexpr std::size_t kChecksumSize = 1;
// Prefix, command echo, status, 16-bit payload length.
constexpr std::size_t kHeaderSize = kPrefixSize + frame::kResponsePayloadAt;
constexpr std::size_t kHeaderCommandAt = kPrefixSize + frame::kResponseCommandAt;
constexpr std::size_t kHeaderLengthAt = kPrefixSize + frame::kResponseLengthAt;
// A response shorter than expected still counts when its second payload
// byte is this code (the device refused and says so).
constexpr std::uint8_t kShortAnswerCode = 0x14;

bool ValidHandle(std::intptr_t handle) {
  return handle >= 0 && handle <= std::numeric_limits<int>::max();
}

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Fills `out` with up to `tries` reads; a read that brings nothing costs a
// short pause. True when every byte came.
bool ReadAll(int fd, std::span<std::uint8_t> out, int tries) {
  std::size_t got = 0;
  for (int i = 0; i < tries && got < out.size(); ++i) {
    const long n = pelmar::ReadSerial(fd, out.data() + got, out.size() - got);
    if (n <= 0) {
      std::this_thread::sleep_for(kFailedReadPause);
      continue;
    }
    got += static_cast<std::size_t>(n);
  }
  return got == out.size();
}

}  // namespace

bool SerialSendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length) {
  if (!ValidHandle(handle) || bytes == nullptr) {
    length = 0;
    return false;
  }
  const std::span<const std::uint8_t> request(bytes, length);
  std::vector<std::uint8_t> wire;
  wire.reserve(kPrefixSize + request.size() + kChecksumSize);
  wire.push_back(kSerialRequestPrefix0);
  wire.push_back(kSerialRequestPrefix1);
  wire.insert(wire.end(), request.begin(), request.end());
  wire.push_back(Sum(request));
  const long sent = pelmar::WriteSerial(static_cast<int>(handle), wire.data(), wire.size());
  if (sent != static_cast<long>(wire.size())) {
    length = 0;
    return false;
  }
  return true;
}

bool SerialReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                        std::uint32_t& length) {
  if (!ValidHandle(handle)) return false;
  const int fd = static_cast<int>(handle);
  const bool probe = command == CodeOf(IspCommand::Identify) && IspState().quick_probe.load();

  std::array<std::uint8_t, kHeaderSize> header{};
  if (!ReadAll(fd, header, probe ? 1 : kReadTries)) return false;
  if (header[0] != kSerialReplyPrefix0 || header[1] != kSerialReplyPrefix1 ||
      header[kHeaderCommandAt] != command) {
    return false;
  }
  const std::size_t size = pelmar::get_u16le(header, kHeaderLengthAt);
  if (size > frame::kMaxPayload) return false;  // refused before its payload is read

  std::vector<std::uint8_t> body(size + kChecksumSize);
  if (!ReadAll(fd, body, kReadTries)) return false;
  const std::uint8_t sum = static_cast<std::uint8_t>(
      Sum(std::span(header).subspan(kPrefixSize)) + Sum(std::span(body).first(size)));
  if (sum != body.back()) return false;

  const bool short_answer = size >= 2 && body[1] == kShortAnswerCode;
  if (size < length && !short_answer) return false;
  if (size > payload.size()) return false;
  std::copy_n(body.begin(), size, payload.begin());
  length = static_cast<std::uint32_t>(size);
  return true;
}

}  // namespace trelvi
