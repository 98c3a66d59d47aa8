#include "boxlink/pacing.h"

#include <thread>

namespace pelmar {

namespace {
// What a kernel sleep may overshoot by on a loaded desktop; this much of the
// pause is spent watching the clock instead.
constexpr std::chrono::microseconds kSleepOvershoot{120};
}  // namespace

void PauseAtLeast(std::chrono::nanoseconds length) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + length;
  if (length > kSleepOvershoot) std::this_thread::sleep_until(deadline - kSleepOvershoot);
  while (Clock::now() < deadline) std::this_thread::yield();
}

}  // namespace pelmar
