// What the ISP benchmarks share: the enumeration of the one device they run
// against, the 64 KB image, the timed programming runs, and the report of
// their time against the waits the protocol mandates.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "trelviisp/isp_api.h"

namespace isp_bench {

inline constexpr std::size_t kImageBytes = 64 * 1024;

// Selects the options and finds the one device; false (said on stderr) when
// it is not there.
inline bool SelectAndEnumerate(const char* program, const IspOptions& options) {
  if (Trelvi_SetIspOption(&options) != 1) return false;
  std::vector<IspDeviceEntry> list(32);
  uint8_t series = 0;
  uint8_t type = 0;
  uint32_t zero = 0;
  if (Trelvi_EnumDevices(list.data(), 10, &series, &type, &zero) == 1) return true;
  std::fprintf(stderr, "%s: the virtual device was not found\n", program);
  return false;
}

inline std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  return image;
}

struct Timing {
  double best_ms = 0;
  double mean_ms = 0;
};

// Programs `image` into device 0 `runs` times; `after_run` is called after
// each run, outside the time. Nothing when a run fails (said on stderr).
inline std::optional<Timing> TimeRuns(const char* program, int runs, const std::vector<uint8_t>& image,
                                      const std::function<void()>& after_run = {}) {
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::duration<double, std::milli>;
  Timing timing;
  double total = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const int32_t ok = Trelvi_FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0);
    const double took = Ms(Clock::now() - start).count();
    if (ok != 1) {
      std::fprintf(stderr, "%s: run %d failed\n", program, run);
      return std::nullopt;
    }
    if (after_run) after_run();
    timing.best_ms = run == 0 ? took : std::min(timing.best_ms, took);
    total += took;
  }
  timing.mean_ms = total / runs;
  return timing;
}

// The report: the runs against the mandated waits, and what each request
// (or frame) costs beyond them.
inline void Report(const char* title, int runs, double requests, const char* request_name, double mandated_ms,
                   const Timing& t) {
  std::printf("%s, %d runs, %.0f %s each\n", title, runs, requests, request_name);
  std::printf("  mandated waits per run:    %8.1f ms\n", mandated_ms);
  std::printf("  best run:                  %8.1f ms  ratio %.2f\n", t.best_ms, t.best_ms / mandated_ms);
  std::printf("  mean run:                  %8.1f ms  ratio %.2f\n", t.mean_ms, t.mean_ms / mandated_ms);
  std::printf("  beyond the waits, best:    %8.1f us per %s\n", (t.best_ms - mandated_ms) * 1000 / requests,
              request_name);
}

}  // namespace isp_bench
