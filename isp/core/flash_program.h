// The programming run over USB and serial ports: Trelvi_FlashProgramB,
// Trelvi_FlashVerifyB (the same run with the verify-only flag set) and
// Trelvi_IspEnd, declared in isp_api.h. A transport with a run of its own
// (Transport::program_run, the network's) is handed the run instead.
#pragma once

#include <cstdint>

namespace trelvi {

// Kilobytes a run erases: the whole code flash when `erase_whole` is on,
// else the image rounded up to whole kilobytes; at least 8 KB either way.
std::uint32_t EraseKilobytes(std::uint32_t image_length, std::uint32_t code_flash_size, bool erase_whole);

}  // namespace trelvi
