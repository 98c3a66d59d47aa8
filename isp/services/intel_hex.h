// Intel HEX text and binary user files into the flash image a programming
// run erases, writes and verifies. Image addresses start at 0: they are
// offsets into the chip's code flash. A service of the library that knows
// nothing of its state: the caller gives the padding byte and hears of a
// refused text through its own report (isp/core/user_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace trelvi {

// Most data bytes one record may carry; a longer record is refused.
inline constexpr std::size_t kMaxHexRecordData = 251;

// A loaded image is padded to a multiple of this many bytes.
inline constexpr std::uint32_t kImageAlignment = 8;

// Why a HEX text was refused.
enum class HexFault { kChecksum, kDataType, kLength, kCharacter, kRecordSize };

// Where a conversion tells why it refused a text (once, at the fault); null: nowhere.
using HexFaultReport = void (*)(HexFault fault);

// Reads two hexadecimal characters ('0'-'9', 'a'-'f', 'A'-'F'), `high` giving
// the upper four bits. Returns 1 and writes `byte`, or returns 0 and leaves it.
int HexPairToByte(char high, char low, std::uint8_t& byte);

// Converts Intel HEX text into `image`, which must be at least as long as the
// text (only the first text-length bytes are cleared and written). Returns 1
// once an end record is reached with every record before it sound, else 0
// (a faulty record goes to `report`); `image_length` receives one past the
// highest data byte written.
int HexToBin(std::span<const std::uint8_t> text, std::span<std::uint8_t> image,
             std::uint32_t& image_length, HexFaultReport report = nullptr);

// True when the user file holds no image byte: a binary of length 0, or HEX
// text that converts soundly without a data byte (an end record alone,
// address records, data records of no bytes). Writes nothing and reports no
// fault; a text that does not convert is left to LoadUserImage.
bool UserImageIsEmpty(std::span<const std::uint8_t> user_file, std::uint32_t binary_flag);

// Loads a user file into `image`: a binary copy when the low byte of
// `binary_flag` is nonzero, else a HEX conversion (its fault to `report`).
// `capacity` holds the largest image the chip takes; on success it receives
// the image length, padded to a multiple of 8 with `padding_byte`. Returns 1/0.
int LoadUserImage(std::span<const std::uint8_t> user_file, std::uint32_t binary_flag, std::uint8_t padding_byte,
                  std::span<std::uint8_t> image, std::uint32_t& capacity, HexFaultReport report = nullptr);

}  // namespace trelvi
