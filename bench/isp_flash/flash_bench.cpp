// A 64 KB programming run through libtrelviisp over the virtual USB bus, as
// a host makes it (options, enumeration, Trelvi_FlashProgramB), against the
// sum of the pauses the protocol itself mandates in one such run. The ratio
// says how much the library, the USB layer and the simulator add on top.
// Usage: isp_flash_bench [runs, default 10]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "trelviisp/isp_api.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::size_t kImageBytes = 64 * 1024;
constexpr int kDefaultRuns = 10;

// The pauses of one run of a series 0x14 chip over USB, as the protocol
// mandates them: the wait after a configuration write (3 ms), the pause
// before it (1 ms), the wait before reading it back (20 ms), the wait before
// the reply to a verify at address 0 (100 ms) and the pause before the end
// command (20 ms). The erase reply comes at once, so no retry pause counts.
constexpr double kMandatedMs = 3 + 1 + 20 + 100 + 20;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRuns;
  setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1);
  pelmar::sim::VirtualUsbBus& bus = pelmar::sim::VirtualUsbBus::Instance();
  pelmar::sim::VirtualUsbDeviceConfig config;
  config.chip = {0x14, 0x3F, 0x10000, 0};
  const int id = bus.Plug(config);

  IspOptions options{};
  options.InterfaceType = TRELVI_INTERFACE_USB;
  options.ChipSeries = 4;
  options.ChipType = 0x3F;
  options.RunAfterEnd = 1;
  options.WriteProtect[0] = options.WriteProtect[1] = options.WriteProtect[2] = options.WriteProtect[3] = 0xFF;
  if (Trelvi_SetIspOption(&options) != 1) return 1;
  std::vector<IspDeviceEntry> list(32);
  uint8_t series = 0;
  uint8_t type = 0;
  uint32_t zero = 0;
  if (Trelvi_EnumDevices(list.data(), 10, &series, &type, &zero) != 1) {
    std::fprintf(stderr, "isp_flash_bench: the virtual device was not found\n");
    return 1;
  }

  std::vector<uint8_t> image(kImageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));

  bus.Device(id)->ClearLogs();  // count the requests of the runs alone
  double best = 0;
  double total = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const int32_t ok = Trelvi_FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0);
    const double took = Ms(Clock::now() - start).count();
    if (ok != 1) {
      std::fprintf(stderr, "isp_flash_bench: run %d failed\n", run);
      return 1;
    }
    best = run == 0 ? took : std::min(best, took);
    total += took;
  }
  const double requests = static_cast<double>(bus.Device(id)->Requests().size()) / runs;
  std::printf("64 KB flash run over the virtual USB bus, %d runs, %.0f requests each\n", runs, requests);
  std::printf("  mandated pauses per run:   %8.1f ms\n", kMandatedMs);
  std::printf("  best run:                  %8.1f ms  ratio %.2f\n", best, best / kMandatedMs);
  std::printf("  mean run:                  %8.1f ms  ratio %.2f\n", total / runs, total / runs / kMandatedMs);
  std::printf("  beyond the pauses, best:   %8.1f us per request\n", (best - kMandatedMs) * 1000 / requests);
  bus.Reset();
  return 0;
}
