// A firmware file comes from whatever the user saved beside the program. The
// loader must refuse or accept it without reading or writing past the buffer,
// and what it accepts must encipher back to the file it read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/byte_order.h"
#include "upgrade/firmware_cipher.h"
#include "upgrade/firmware_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  static FirmwareBuffer buffer;
  const std::span<const std::uint8_t> file(data, size);
  const int result = LoadFirmwareBytes(file, buffer);

  if ((result == kFirmwareTooLarge) != (size >= kFirmwareBufferSize)) __builtin_trap();
  if (result != kFirmwareLoaded) {
    if (result != kFirmwareTooLarge && result != kFirmwareBadHeader) __builtin_trap();
    if (buffer.loaded || !FirmwareImage(buffer).empty()) __builtin_trap();
    return 0;
  }

  // The image to flash lies within the bytes of the file.
  const std::span<const std::uint8_t> image = FirmwareImage(buffer);
  if (buffer.bytes_read != size || size < kFirmwareHeaderFieldsEnd) __builtin_trap();
  if (image.data() != buffer.bytes.data() + kFirmwareHeaderSize) __builtin_trap();
  if (image.size() > size - std::min(size, kFirmwareHeaderSize)) __builtin_trap();
  if (!std::all_of(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(size), buffer.bytes.end(),
                   [](std::uint8_t b) { return b == 0; })) {
    __builtin_trap();
  }

  // Enciphering the whole blocks again gives the file back, byte for byte.
  std::vector<std::uint8_t> again(buffer.bytes.begin(), buffer.bytes.begin() + static_cast<std::ptrdiff_t>(size));
  const CipherKey key = CipherKeyFromBytes(std::span<const std::uint8_t>(again).subspan(kFirmwareKeyOffset).first<kCipherKeyBytes>());
  for (std::size_t at = kFirmwareHeaderSize; at + kFirmwareBlockSize <= size; at += kFirmwareBlockSize) {
    EncipherBlock(std::span<std::uint8_t>(again).subspan(at, kFirmwareBlockSize), key, kFirmwareCipher);
  }
  if (!std::equal(again.begin(), again.end(), file.begin())) __builtin_trap();
  return 0;
}
