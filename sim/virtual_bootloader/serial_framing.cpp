#include "sim/virtual_bootloader/serial_framing.h"

#include <algorithm>
#include <numeric>

#include "platform/byte_order.h"

namespace pelmar::sim {

namespace {

constexpr std::size_t kSyncSize = 2;
constexpr std::size_t kFrameHeader = 3;  // command, 16-bit length
constexpr std::size_t kChecksumSize = 1;
// Larger than any request a bootloader buffers: a length above it means the
// sync pair was noise, so the parser looks further instead of waiting.
constexpr std::size_t kMaxRequestPayload = 1024;

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace

std::vector<std::vector<std::uint8_t>> TakeSerialRequests(std::vector<std::uint8_t>& stream,
                                                          unsigned& bad) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t at = 0;
  for (;;) {
    // Find the next sync pair.
    while (at + 1 < stream.size() &&
           !(stream[at] == kRequestSync0 && stream[at + 1] == kRequestSync1)) {
      ++at;
    }
    if (at + kSyncSize + kFrameHeader > stream.size()) break;
    const std::size_t length = get_u16le(stream, at + kSyncSize + 1);
    if (length > kMaxRequestPayload) {
      ++bad;
      at += kSyncSize;
      continue;
    }
    const std::size_t frame_size = kFrameHeader + length;
    if (at + kSyncSize + frame_size + kChecksumSize > stream.size()) break;
    const auto frame = std::span<const std::uint8_t>(stream).subspan(at + kSyncSize, frame_size);
    if (Sum(frame) == stream[at + kSyncSize + frame_size]) {
      frames.emplace_back(frame.begin(), frame.end());
      at += kSyncSize + frame_size + kChecksumSize;
    } else {
      ++bad;
      at += kSyncSize;  // look for the next sync after the broken one
    }
  }
  // Keep a lone first sync byte that may be completed by the next read.
  if (at + 1 == stream.size() && stream[at] != kRequestSync0) ++at;
  stream.erase(stream.begin(), stream.begin() + static_cast<long>(at));
  return frames;
}

std::vector<std::uint8_t> WrapSerialReply(std::span<const std::uint8_t> frame, bool bad_checksum) {
  std::vector<std::uint8_t> wire(kSyncSize + frame.size() + kChecksumSize);
  wire[0] = kReplySync0;
  wire[1] = kReplySync1;
  std::copy(frame.begin(), frame.end(), wire.begin() + kSyncSize);
  wire.back() = static_cast<std::uint8_t>(Sum(frame) + (bad_checksum ? 1 : 0));
  return wire;
}

}  // namespace pelmar::sim
