/*
 * Builds request frames: the command code at byte 0, the payload length as a little-endian u16 at
 * bytes 1..2, then the payload bytes.
 */
#include "isp/core/isp_frame.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace trelvi {

std::vector<std::uint8_t> MakeRequest(IspCommand command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes(frame::kRequestPayloadAt + payload.size());
  bytes[frame::kRequestCommandAt] = CodeOf(command);
  pelmar::put_u16le(bytes, frame::kRequestLengthAt, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), bytes.begin() + frame::kRequestPayloadAt);
  return bytes;
}

}  // namespace trelvi
