#include "boxlink/pacing.h"

#include <thread>

namespace pelmar {

namespace {

// What a kernel sleep may overshoot by (timer slack plus wake-up latency,
// about 100 us on a busy desktop); this much of the pause is spent watching
// the clock instead.
constexpr std::chrono::microseconds kSleepOvershoot{150};

// Tells the CPU we are spinning. Not a yield: giving the core away here can
// cost milliseconds on a loaded machine.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void PauseAtLeast(std::chrono::nanoseconds length) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + length;
  if (length > kSleepOvershoot) std::this_thread::sleep_until(deadline - kSleepOvershoot);
  while (Clock::now() < deadline) CpuRelax();
}

}  // namespace pelmar
