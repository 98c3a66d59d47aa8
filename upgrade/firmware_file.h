// The firmware file and the process-wide buffer it is loaded into.
//
// Layout (little-endian): a 1024-byte header with the marker (u32 at 516,
// 170), the image length (u32 at 520) and the 128-bit key (four u32 words at
// 540), then the image, enciphered in 256-byte blocks; a trailing part
// shorter than a block is not enciphered. The whole file is under 65536 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace pelmar {

inline constexpr std::size_t kFirmwareBufferSize = 65536;  // a file must be smaller than this
inline constexpr std::size_t kFirmwareHeaderSize = 1024;
inline constexpr std::size_t kFirmwareMarkerOffset = 516;
inline constexpr std::size_t kFirmwareImageLengthOffset = 520;
inline constexpr std::size_t kFirmwareKeyOffset = 540;
inline constexpr std::size_t kFirmwareHeaderFieldsEnd = 556;  // a file must hold at least this much
inline constexpr std::uint32_t kFirmwareMarker = 170;
inline constexpr std::size_t kFirmwareBlockSize = 256;

// Results of LoadFirmwareFile.
inline constexpr int kFirmwareLoaded = 0;      // the buffer holds a tested and deciphered file
inline constexpr int kFirmwareNotFound = -1;   // no "*.A" file, or it cannot be opened or read
inline constexpr int kFirmwareTooLarge = -2;   // the file has kFirmwareBufferSize bytes or more
inline constexpr int kFirmwareBadHeader = -3;  // wrong marker, too short for its header fields,
                                               // or an image length beyond the bytes after the header

// The process-wide firmware buffer and what the last load put into it.
struct FirmwareBuffer {
  std::array<std::uint8_t, kFirmwareBufferSize> bytes{};  // the file from offset 0, deciphered in place
  std::size_t bytes_read = 0;                             // bytes of the file in `bytes`
  bool loaded = false;                                    // the last load returned kFirmwareLoaded
  std::string file_name;                                  // the file the last load chose
};

// The one FirmwareBuffer of the process.
FirmwareBuffer& GetFirmwareBuffer();

// Loads the newest "*.A" file of `directory` into `buffer`: clears the buffer,
// then chooses, reads, tests and deciphers. Returns one of the results above.
int LoadFirmwareFile(const std::filesystem::path& directory, FirmwareBuffer& buffer);

// Tests and deciphers a file's whole contents into `buffer` (cleared first).
int LoadFirmwareBytes(std::span<const std::uint8_t> file, FirmwareBuffer& buffer);

// The name of the firmware file of `directory`: among the regular files whose
// names match "*.A" (case-sensitive, hidden files not included), taken in byte
// order of their names, the first with the latest last-write time.
std::optional<std::string> FindFirmwareFile(const std::filesystem::path& directory);

// The image the upgrade flashes: ImageLength bytes after the header; empty
// unless the last load succeeded.
std::span<const std::uint8_t> FirmwareImage(const FirmwareBuffer& buffer);

}  // namespace pelmar
