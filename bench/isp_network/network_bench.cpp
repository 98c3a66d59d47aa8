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

#include "bench/isp_runs.h"
#include "sim/virtual_bootloader/virtual_network.h"

namespace {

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
  if (!isp_bench::SelectAndEnumerate("isp_network_bench", options)) return 1;

  constexpr auto kIdleWait = std::chrono::milliseconds(3000);
  net.WaitUntilIdle(id, kIdleWait);
  net.Device(id)->ClearLogs();  // count the requests of the runs alone
  // The device carries out the end frame after the host has gone on.
  const auto timing =
      isp_bench::TimeRuns("isp_network_bench", runs, isp_bench::Image(), [&] { net.WaitUntilIdle(id, kIdleWait); });
  if (!timing) return 1;
  const double frames = static_cast<double>(net.Device(id)->Requests().size()) / runs;
  isp_bench::Report("64 KB flash run over the network (loopback, private namespace)", runs, frames, "frame",
                    kMandatedMs, *timing);
  return 0;
}
