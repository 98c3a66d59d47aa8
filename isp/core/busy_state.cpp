/*
 * Guards the shared busy state with its mutex. BusyScope counts running operations and waits out
 * any handler pass. HandlerPass starts only when no operations run; otherwise it records its event
 * as a bit. The last scope to end replays the recorded events through the USB layer, outside the
 * lock.
 */
#include "isp/core/busy_state.h"

#include <mutex>

#include "isp/core/isp_state.h"
#include "isp/os/usb_layer.h"

namespace trelvi {

namespace {

// One bit per kind of event, so repeats of the same kind collapse into a single replay.
constexpr std::uint32_t kKeptArrival = 1u << 0;
constexpr std::uint32_t kKeptRemoval = 1u << 1;

}  // namespace

BusyScope::BusyScope() {
  BusyState& busy = IspState().busy;
  std::unique_lock lock(busy.mutex);
  busy.pass_ended.wait(lock, [&busy] { return !busy.handler_pass; });
  ++busy.operations;
}

BusyScope::~BusyScope() {
  BusyState& busy = IspState().busy;
  std::uint32_t kept = 0;
  {
    std::lock_guard lock(busy.mutex);
    // Only the last scope takes the bits, which also clears them. The replays run after the lock
    // is released.
    if (--busy.operations == 0) std::swap(kept, busy.kept_events);
  }
  // Removals first: the slots they free are there for the arrivals.
  if ((kept & kKeptRemoval) != 0) os::UsbRepeatEvent(os::kUsbEventRemoval);
  if ((kept & kKeptArrival) != 0) os::UsbRepeatEvent(os::kUsbEventArrival);
}

HandlerPass::HandlerPass(std::uint32_t event) {
  BusyState& busy = IspState().busy;
  std::lock_guard lock(busy.mutex);
  if (busy.operations != 0) {
    // Any event other than an arrival is recorded as a removal.
    busy.kept_events |= event == os::kUsbEventArrival ? kKeptArrival : kKeptRemoval;
    return;
  }
  busy.handler_pass = true;
  started_ = true;
}

HandlerPass::~HandlerPass() {
  if (!started_) return;
  BusyState& busy = IspState().busy;
  {
    std::lock_guard lock(busy.mutex);
    busy.handler_pass = false;
  }
  busy.pass_ended.notify_all();
}

bool IsBusy() {
  BusyState& busy = IspState().busy;
  std::lock_guard lock(busy.mutex);
  return busy.operations != 0;
}

}  // namespace trelvi
