// Box link throughput through the simulated HID backend: paced live input as
// a ratio of its limit (one report per 1 ms pause), and request/answer
// exchanges per second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "boxlink/box_session.h"
#include "boxlink/box_settings.h"
#include "boxlink/live_input.h"
#include "boxlink/logo_picture.h"
#include "sim/virtual_box/simulated_box.h"

namespace {

using Clock = std::chrono::steady_clock;

void ConnectSimulatedBox() {
  pelmar::ResetBoxLink();
  pelmar::SetHidBackend(pelmar::sim::MakeSimulatedBox().backend);
  pelmar::OpenBox(pelmar::sim::kSimulatedVid, pelmar::sim::kSimulatedPid);
}

// Sets per-second and ratio counters from a count and the wall time it took.
void Report(benchmark::State& state, const char* name, double count, Clock::duration took, double limit = 0) {
  const double per_second = count / std::chrono::duration<double>(took).count();
  state.counters[name] = per_second;
  if (limit > 0) state.counters["ratio_of_limit"] = per_second / limit;
}

void BM_LiveInput(benchmark::State& state) {
  ConnectSimulatedBox();
  const double limit = 1.0 / std::chrono::duration<double>(pelmar::kLivePause).count();
  std::int64_t reports = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    pelmar::MouseMove(1, 0);
    ++reports;
  }
  Report(state, "reports_per_s", static_cast<double>(reports), Clock::now() - start, limit);
  pelmar::ResetBoxLink();
}
BENCHMARK(BM_LiveInput)->UseRealTime()->MinTime(3.0);

void BM_ExchangeReport(benchmark::State& state) {
  ConnectSimulatedBox();
  std::int64_t exchanges = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    pelmar::ForceReportRate(1);
    ++exchanges;
  }
  Report(state, "exchanges_per_s", static_cast<double>(exchanges), Clock::now() - start);
  pelmar::ResetBoxLink();
}
BENCHMARK(BM_ExchangeReport)->UseRealTime();

void BM_LcdPicture(benchmark::State& state) {
  ConnectSimulatedBox();
  constexpr double kExchangesPerPicture = 17;
  std::int64_t pictures = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    pelmar::ShowLcdPicture(pelmar::LogoPicture());
    ++pictures;
  }
  Report(state, "exchanges_per_s", static_cast<double>(pictures) * kExchangesPerPicture, Clock::now() - start);
  pelmar::ResetBoxLink();
}
BENCHMARK(BM_LcdPicture)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
