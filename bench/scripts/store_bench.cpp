// Download of the largest script (16384 lines, 512 chunks) through the
// simulated HID backend: store exchanges per second, host CPU time per
// exchange, and the exchange rate as a ratio of plain one-report exchanges
// measured beside it in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "boxlink/box_session.h"
#include "boxlink/box_settings.h"
#include "scripts/script_store.h"
#include "sim/virtual_box/simulated_box.h"

namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest script: the store is never filled to its last byte.
constexpr std::uint32_t kBenchRomBytes = 2 * pelmar::kScriptWordCapacity * sizeof(pelmar::ScriptWord);
constexpr int kPlainExchanges = 20000;

// The process's CPU time (this thread runs both the host and the simulator).
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

pelmar::sim::VirtualBox* ConnectSimulatedBox() {
  pelmar::ResetBoxLink();
  pelmar::ResetScriptStore();
  pelmar::sim::SimulatedBoxOptions options;
  options.rom_bytes = kBenchRomBytes;
  auto sim = pelmar::sim::MakeSimulatedBox(options);
  pelmar::SetHidBackend(sim.backend);
  pelmar::OpenBox(pelmar::sim::kSimulatedVid, pelmar::sim::kSimulatedPid);
  return sim.box;
}

std::string LargestScript() {
  std::string text;
  for (std::size_t i = 0; i < pelmar::kScriptWordCapacity; ++i) {
    text += i % 2 == 0 ? "move(" + std::to_string(i % 100) + ",-3)\r\n" : "delay(10,20)\r\n";
  }
  return text;
}

// Plain exchanges per second (one request, one answer) through the same backend.
double PlainExchangeRate() {
  const auto start = Clock::now();
  for (int i = 0; i < kPlainExchanges; ++i) pelmar::ForceReportRate(1);
  return kPlainExchanges / Seconds(Clock::now() - start);
}

void BM_DownloadLargestScript(benchmark::State& state) {
  pelmar::sim::VirtualBox* box = ConnectSimulatedBox();
  const std::string script = LargestScript();
  const double plain_rate = PlainExchangeRate();

  std::uint64_t exchanges = 0;
  double cpu = 0;
  Clock::duration wall{};
  for (auto _ : state) {
    pelmar::EraseStore();
    const std::uint64_t before = box->ReceivedCount();
    const double cpu_before = CpuSeconds();
    const auto wall_before = Clock::now();
    const int result = pelmar::DownloadScript("largest", 1, 1, 0, pelmar::SwitchCombosFromPositions(7, 15, 3), script);
    wall += Clock::now() - wall_before;
    cpu += CpuSeconds() - cpu_before;
    exchanges += box->ReceivedCount() - before;
    if (result != pelmar::kDownloadOk) {
      state.SkipWithError("the download was refused");
      break;
    }
  }
  const double rate = static_cast<double>(exchanges) / Seconds(wall);
  state.counters["exchanges_per_download"] = static_cast<double>(exchanges) / static_cast<double>(state.iterations());
  state.counters["exchanges_per_s"] = rate;
  state.counters["cpu_us_per_exchange"] = cpu / static_cast<double>(exchanges) * 1e6;
  state.counters["ratio_to_plain_exchange"] = rate / plain_rate;
  pelmar::ResetBoxLink();
  pelmar::ResetScriptStore();
}
BENCHMARK(BM_DownloadLargestScript)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
