// A 64 KB programming run through libtrelviisp over the virtual USB bus, as
// a host makes it (options, enumeration, Trelvi_FlashProgramB), against the
// sum of the pauses the protocol itself mandates in one such run. The ratio
// says how much the library, the USB layer and the simulator add on top.
// Usage: isp_flash_bench [runs, default 10]
#include <stdlib.h>

#include <algorithm>

#include "bench/isp_runs.h"
#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "trelviisp/isp_api.h"

namespace {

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
  if (!isp_bench::SelectAndEnumerate("isp_flash_bench", options)) return 1;

  bus.Device(id)->ClearLogs();  // count the requests of the runs alone
  const auto timing = isp_bench::TimeRuns("isp_flash_bench", runs, isp_bench::Image());
  if (!timing) return 1;
  const double requests = static_cast<double>(bus.Device(id)->Requests().size()) / runs;
  isp_bench::Report("64 KB flash run over the virtual USB bus", runs, requests, "request", kMandatedMs, *timing);
  bus.Reset();
  return 0;
}
