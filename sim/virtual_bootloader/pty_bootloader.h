// A virtual bootloader behind a pseudo-terminal: the host opens Path() as
// its serial port and talks the serial framing to the device; a thread of
// this object answers. Destroying the object stops the thread and closes
// the pseudo-terminal.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/virtual_bootloader/virtual_bootloader.h"

namespace pelmar::sim {

class PtyBootloader {
 public:
  explicit PtyBootloader(std::shared_ptr<VirtualBootloader> device);
  ~PtyBootloader();
  PtyBootloader(const PtyBootloader&) = delete;
  PtyBootloader& operator=(const PtyBootloader&) = delete;

  // False when no pseudo-terminal could be made.
  bool Ok() const { return master_ >= 0; }
  // The serial port the host opens (/dev/pts/N).
  const std::string& Path() const { return path_; }
  VirtualBootloader& Device() const { return *device_; }
  // Requests dropped for a wrong checksum.
  unsigned BadFrames() const { return bad_frames_.load(); }

 private:
  void Run();
  bool WriteAll(const std::vector<std::uint8_t>& bytes);

  std::shared_ptr<VirtualBootloader> device_;
  int master_ = -1;
  int slave_ = -1;  // held open so the line stays up and raw between host opens
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> bad_frames_{0};
  std::thread thread_;
};

}  // namespace pelmar::sim
