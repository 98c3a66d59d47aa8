// The reports of DeviceChangeCallback, which arrive on the USB layer's
// thread: recorded under a lock, waited for with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace isp_test {

struct Change {
  int32_t event;
  uint32_t mask;
  uint32_t count;
  bool operator==(const Change&) const = default;
};

struct ChangeLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Change> changes;
};

inline ChangeLog& Changes() {
  static ChangeLog log;
  return log;
}

inline void ClearChanges() {
  std::lock_guard lock(Changes().mutex);
  Changes().changes.clear();
}

// The DeviceChangeCallback that records.
inline void RecordChange(int32_t event, uint32_t mask, uint32_t count) {
  ChangeLog& log = Changes();
  std::lock_guard lock(log.mutex);
  log.changes.push_back({event, mask, count});
  log.arrived.notify_all();
}

// Waits until `n` changes are in (at most 5 s) and returns them.
inline std::vector<Change> WaitForChanges(std::size_t n) {
  ChangeLog& log = Changes();
  std::unique_lock lock(log.mutex);
  log.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return log.changes.size() >= n; });
  return log.changes;
}

}  // namespace isp_test
