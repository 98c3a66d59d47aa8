// The HEX side of the resource limits (limits_bench runs it as a child):
// Intel HEX text for an image of SIZE bytes, 32 data bytes a record and an
// extended linear address record every 64 KB, converted by the library's
// converter. Prints the conversion's seconds; exits non-zero when the image
// does not come out as written.
//   limits_hex hex SIZE
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "isp/services/intel_hex.h"

namespace {

constexpr std::size_t kRecordBytes = 32;
constexpr std::size_t kSegmentBytes = 64 * 1024;

void AppendRecord(std::string& text, std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                  std::size_t length) {
  char field[16];
  std::uint8_t sum = static_cast<std::uint8_t>(length + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(length), address, type);
  text += field;
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    text += field;
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  std::snprintf(field, sizeof field, "%02X\r\n", static_cast<std::uint8_t>(-sum) & 0xFF);
  text += field;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "hex") != 0) {
    std::fprintf(stderr, "usage: limits_hex hex SIZE\n");
    return 2;
  }
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
  std::string text;
  for (std::size_t at = 0; at < size; at += kRecordBytes) {
    if (at % kSegmentBytes == 0) {
      const std::uint8_t upper[2] = {static_cast<std::uint8_t>(at >> 24), static_cast<std::uint8_t>(at >> 16)};
      AppendRecord(text, 0x04, 0, upper, 2);
    }
    AppendRecord(text, 0x00, static_cast<std::uint16_t>(at & 0xFFFF), image.data() + at,
                 std::min(kRecordBytes, size - at));
  }
  AppendRecord(text, 0x01, 0, nullptr, 0);

  std::vector<std::uint8_t> out(text.size());
  std::uint32_t length = 0;
  const auto start = std::chrono::steady_clock::now();
  const int converted = trelvi::HexToBin({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out,
                                         length);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f\n", seconds);
  return converted == 1 && length == size && std::equal(image.begin(), image.end(), out.begin()) ? 0 : 1;
}
