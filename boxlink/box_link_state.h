// All process-wide state of the box link in one place: the session (open
// device and named lock), the backend behind the HID seam, the command
// buffers, the report observer and the answer statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "boxlink/command_buffer.h"
#include "boxlink/hid_backend.h"
#include "platform/named_lock.h"

namespace pelmar {

// The one link to the box: its open vendor-defined interface and the lock
// "busy" that serialises all box traffic of every instance of the user.
struct BoxSession {
  std::unique_ptr<HidDevice> device;  // none until the first successful OpenBox
  std::unique_ptr<NamedLock> lock;    // none until the first OpenBox call
};

// Sees every report written and every answer read (the CLI's --trace).
struct ReportObserver {
  std::function<void(std::span<const std::uint8_t> report, int written)> written;
  std::function<void(std::span<const std::uint8_t> answer)> answered;
  std::function<void()> unanswered;  // an exchange that got no answer in time
};

struct BoxLinkState {
  BoxSession session;
  std::shared_ptr<HidBackend> backend;  // hidapi unless replaced
  CommandBuffers buffers;
  ReportObserver observer;
  std::uint64_t unanswered_exchanges = 0;
};

// The process-wide box link state.
BoxLinkState& BoxLink();

// Back to program start: no device, no lock, fresh buffers, the hidapi
// backend, no observer. For tests and for a forked child.
void ResetBoxLink();

}  // namespace pelmar
