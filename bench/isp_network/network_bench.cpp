// A 64 KB programming run through libtrelviisp over the network, as a host
// makes it (options, discovery, Trelvi_FlashProgramB), against a virtual
// network bootloader on loopback, and the sum of the waits the network
// transport mandates in one such run. The ratio says how much the library,
// the sockets and the simulator add on top. Runs only in a private network
// namespace: start it through pelmar-netns-run.
// Usage: isp_network_bench [runs, default 5]
#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/virtual_bootloader/virtual_network.h"
#include "trelviisp/isp_api.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::size_t kImageBytes = 64 * 1024;
constexpr int kDefaultRuns = 5;

// The waits of one network run, as the transport mandates them: the pause
// after the neighbour flush (200 ms), the second read of the UDP receive of
// the mode and connect-back replies (10 ms each: a datagram is whole after
// the first read, and the receive still waits out the second), and the wait
// before the reply to a verify at address 0 (100 ms). The connect-back wait
// ends as soon as the device connects, and TCP receives end once a whole
// packet is in, so neither adds a mandated wait.
constexpr double kMandatedMs = 200 + 10 + 10 + 100;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRuns;
  pelmar::sim::VirtualNetwork net;
  const int id = net.AddDevice({0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}, pelmar::sim::VirtualChip{0x14, 0x3F, 0x10000, 0});
  std::string why;
  if (!net.Start(&why)) {
    std::fprintf(stderr, "isp_network_bench: no private network (%s); run it through pelmar-netns-run\n",
                 why.c_str());
    return 1;
  }

  IspOptions options{};
  options.InterfaceType = TRELVI_INTERFACE_NETWORK;
  options.ChipSeries = 4;
  options.ChipType = 0x3F;
  options.RunAfterEnd = 1;
  options.NetLocalAddress = htonl(INADDR_LOOPBACK);
  if (Trelvi_SetIspOption(&options) != 1) return 1;
  std::vector<IspDeviceEntry> list(32);
  uint8_t series = 0;
  uint8_t type = 0;
  uint32_t zero = 0;
  if (Trelvi_EnumDevices(list.data(), 10, &series, &type, &zero) != 1) {
    std::fprintf(stderr, "isp_network_bench: the virtual device was not found\n");
    return 1;
  }

  std::vector<uint8_t> image(kImageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));

  net.WaitUntilIdle(id, std::chrono::milliseconds(3000));
  net.Device(id)->ClearLogs();  // count the requests of the runs alone
  double best = 0;
  double total = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const int32_t ok = Trelvi_FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0);
    const double took = Ms(Clock::now() - start).count();
    if (ok != 1) {
      std::fprintf(stderr, "isp_network_bench: run %d failed\n", run);
      return 1;
    }
    // The device carries out the end frame after the host has gone on.
    net.WaitUntilIdle(id, std::chrono::milliseconds(3000));
    best = run == 0 ? took : std::min(best, took);
    total += took;
  }
  const double requests = static_cast<double>(net.Device(id)->Requests().size()) / runs;
  std::printf("64 KB flash run over the network (loopback, private namespace), %d runs, %.0f frames each\n",
              runs, requests);
  std::printf("  mandated waits per run:    %8.1f ms\n", kMandatedMs);
  std::printf("  best run:                  %8.1f ms  ratio %.2f\n", best, best / kMandatedMs);
  std::printf("  mean run:                  %8.1f ms  ratio %.2f\n", total / runs, total / runs / kMandatedMs);
  std::printf("  beyond the waits, best:    %8.1f us per frame\n", (best - kMandatedMs) * 1000 / requests);
  return 0;
}
