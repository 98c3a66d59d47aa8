/*
 * Logs each Set with its time under a mutex, and fails the one step FailAt chose, counting down
 * from there.
 */
#include "tests/support/recording_serial_lines.h"

namespace trelvi::os {

bool RecordingSerialLines::Set(int handle, SerialLine line, bool on) {
  std::lock_guard lock(mutex_);
  changes_.push_back({handle, line, on, std::chrono::steady_clock::now()});
  if (fail_at_ < 0) return true;
  // Post-decrement: FailAt(2) lets two calls pass and fails the third; fail_at_ then goes
  // negative, and every later call succeeds.
  return fail_at_-- != 0;
}

std::vector<RecordingSerialLines::Change> RecordingSerialLines::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void RecordingSerialLines::Clear() {
  std::lock_guard lock(mutex_);
  changes_.clear();
}

void RecordingSerialLines::FailAt(long index) {
  std::lock_guard lock(mutex_);
  fail_at_ = index;
}

}  // namespace trelvi::os
