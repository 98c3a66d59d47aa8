// The transports pause a millisecond or a few after a read that brought
// nothing, as a real line needs. Fuzz inputs run out of bytes all the time,
// and those pauses would leave the fuzzer idle most of its time: in the
// fuzz programs that link this file, a pause of up to 20 ms returns at
// once. Longer sleeps (libFuzzer's own timer threads) still sleep.
#include <time.h>

#include <cerrno>

namespace {
constexpr long kSkippedUpToNs = 20'000'000;
}  // namespace

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (request != nullptr && request->tv_sec == 0 && request->tv_nsec <= kSkippedUpToNs) return 0;
  const int error = clock_nanosleep(CLOCK_REALTIME, 0, request, remaining);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}
