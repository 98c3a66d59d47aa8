// HEX text comes from the user's file as it stands. The images are exactly
// as long as the text asks for, so a write past them is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/services/intel_hex.h"

namespace {
constexpr std::uint8_t kPadding = 0xFF;  // erased flash
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> text(data, size);
  std::vector<std::uint8_t> image(size);
  std::uint32_t length = 0;
  const int converted = trelvi::HexToBin(text, image, length);
  if (length > size) __builtin_trap();

  // The loader agrees with the converter and pads within the image it has.
  std::vector<std::uint8_t> loaded(size + trelvi::kImageAlignment);
  std::uint32_t capacity = static_cast<std::uint32_t>(size);
  const int load = trelvi::LoadUserImage(text, 0, kPadding, loaded, capacity);
  if (load != converted) __builtin_trap();
  if (load != 0 && (capacity < length || capacity % trelvi::kImageAlignment != 0)) __builtin_trap();

  // A text that fills its image leaves no room for padding: refused, never written past.
  std::vector<std::uint8_t> tight(size);
  capacity = static_cast<std::uint32_t>(size);
  trelvi::LoadUserImage(text, 0, kPadding, tight, capacity);
  return 0;
}
