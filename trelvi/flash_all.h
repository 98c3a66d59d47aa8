// flash --all: every device of the listing flashed at once.
//
// The library keeps one state per process (one device table, one progress
// table, calls that must not overlap), so each device gets a process of its
// own: the parent lists the devices, then starts one worker per device
// (trelvi itself, with --worker N and the same command line). The workers
// list the devices in turn, one after the other, because over USB a listing
// opens every bootloader for a moment and a device another worker already
// holds would drop out of it; each worker reports what its listing shows at
// position N, and the parent lets it go on only when that is the device its
// own listing showed there. Then all workers flash at once, each opening
// only its own device, with the image the parent read (one memory file
// shared by all, so every board gets the same bytes), and report messages,
// progress and their result through a pipe. The parent draws the progress
// of all and ends with a table of per-device results; it exits 0 only when
// every device succeeded, else with the status of the first that failed.
#pragma once

#include <cstdint>
#include <vector>

#include "commands.h"

namespace trelvi::cli {

// The parent's side (no --worker) and the worker's side (--worker N).
int FlashAll(const Invocation& call, const std::vector<std::uint8_t>& image);

// The descriptors a worker finds open.
inline constexpr int kWorkerControlFd = 0;  // the parent writes "go" or "stop"
inline constexpr int kWorkerReportFd = 3;   // the worker's reports
inline constexpr int kWorkerImageFd = 4;    // the image

}  // namespace trelvi::cli
