// IspFrame: one bootloader request or response, as every transport carries
// it (the serial transport wraps it in its own prefix and checksum).
//
//   request:  command (u8), payload length n (u16 LE), n payload bytes
//   response: command echo (u8), status (u8), payload length m (u16 LE), m payload bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trelvi {

namespace frame {
inline constexpr std::size_t kRequestCommandAt = 0;
inline constexpr std::size_t kRequestLengthAt = 1;
inline constexpr std::size_t kRequestPayloadAt = 3;

inline constexpr std::size_t kResponseCommandAt = 0;
inline constexpr std::size_t kResponseStatusAt = 1;
inline constexpr std::size_t kResponseLengthAt = 2;
inline constexpr std::size_t kResponsePayloadAt = 4;

// The most payload bytes a frame carries in either direction; a response
// that claims more is refused before its payload is read.
inline constexpr std::size_t kMaxPayload = 1024;

// Most responses carry the 2-byte result word, 0x0000 for success.
inline constexpr std::uint32_t kResultWordSize = 2;
}  // namespace frame

// Command codes.
enum class IspCommand : std::uint8_t {
  Identify = 0xA1,
  End = 0xA2,
  KeyExchange = 0xA3,
  EraseCode = 0xA4,
  ProgramCode = 0xA5,
  VerifyCode = 0xA6,
  ReadConfig = 0xA7,
  WriteConfig = 0xA8,
  EraseData = 0xA9,
  ProgramData = 0xAA,
  ReadData = 0xAB,
  WriteOtp = 0xC3,
  ReadOtp = 0xC4,
  SetBaud = 0xC5,
};

constexpr std::uint8_t CodeOf(IspCommand command) { return static_cast<std::uint8_t>(command); }

// The 16 ASCII bytes every identify request carries after the chip type and
// series code; our bootloaders answer only a request that holds them.
inline constexpr std::string_view kIdentifySignature = "TRELVI-ISP-BOOT1";
static_assert(kIdentifySignature.size() == 16);

// A request frame: the command, the payload length and the payload.
std::vector<std::uint8_t> MakeRequest(IspCommand command, std::span<const std::uint8_t> payload);

}  // namespace trelvi
