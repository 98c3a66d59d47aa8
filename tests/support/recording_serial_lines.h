// A SerialControlLines that records every change with its time, so a test
// can check a DTR/RTS sequence and its pauses; it can fail one step.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "isp/os/serial_port.h"

namespace trelvi::os {

class RecordingSerialLines : public SerialControlLines {
 public:
  struct Change {
    int handle;
    SerialLine line;
    bool on;
    std::chrono::steady_clock::time_point at;
  };

  bool Set(int handle, SerialLine line, bool on) override;
  // Changes so far, in order (a failed step is recorded too).
  std::vector<Change> Changes() const;
  void Clear();
  // Makes change number `index` (0-based, counted from now) fail; -1 for none.
  void FailAt(long index);

 private:
  mutable std::mutex mutex_;
  std::vector<Change> changes_;
  long fail_at_ = -1;
};

}  // namespace trelvi::os
