#include "isp/core/serial_poll.h"

#include <chrono>
#include <thread>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/os/serial_port.h"

namespace trelvi {

namespace {

using std::chrono::milliseconds;

constexpr auto kPrimingHold = milliseconds(100);
// A primed port (CfgSwitchG) is polled quickly: 5 ms for a read, 5 ms for a
// write, without interval or per-byte parts.
constexpr os::SerialTimeouts kPrimedPollTimeouts{0, 0, 5, 0, 5};
// The configuration read after the identify: 50 ms for a read or a write.
constexpr os::SerialTimeouts kConfigReadTimeouts{0, 0, 50, 0, 50};

constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kStopBits = 1;

int Fd(const IspDeviceSlot& slot) { return static_cast<int>(slot.Handle); }

// The quick probe lasts as long as the poll: a serial receive of the identify
// reply reads its header once. It ends on every way out, so the identify of
// the next operation reads as usual.
class QuickProbe {
 public:
  QuickProbe() { IspState().quick_probe.store(true); }
  ~QuickProbe() { IspState().quick_probe.store(false); }
  QuickProbe(const QuickProbe&) = delete;
  QuickProbe& operator=(const QuickProbe&) = delete;
};

// A port primed by an earlier poll stays open between polls (CfgSwitchG).
bool KeepsPrimedPort(const IspLibraryState& state) {
  return state.options.CfgSwitchG != 0 && state.port_primed;
}

void SetLine(int fd, os::SerialLine line, bool on) {
  // A port without modem lines refuses; the poll goes on and the identify
  // tells whether a bootloader answers.
  os::SetSerialControlLine(fd, line, on);
}

// DTR pulsed, then RTS held for 100 ms: the reset into the bootloader.
void PrimeLines(int fd) {
  SetLine(fd, os::SerialLine::kDtr, true);
  SetLine(fd, os::SerialLine::kDtr, false);
  SetLine(fd, os::SerialLine::kRts, true);
  std::this_thread::sleep_for(kPrimingHold);
  SetLine(fd, os::SerialLine::kRts, false);
}

// The line and the short time-outs of a poll with CfgSwitchG.
void UsePollLine(int fd, const IspOptions& options) {
  const SeriesCode code = StoredSeriesCode(options);
  os::SerialLineSettings line;
  if (os::GetSerialLine(fd, line)) {
    line.baud = quirks::SerialBaudOf(code, options.ChipType);
    line.data_bits = kDataBits;
    line.parity = os::SerialParity::kNone;
    line.stop_bits = kStopBits;
    os::SetSerialLine(fd, line);
  }
  os::SetSerialTimeouts(fd, kPrimedPollTimeouts);
  if (quirks::PrimesPortOnPoll(code)) SetLine(fd, os::SerialLine::kRts, false);
}

// Whether the chip that answered is the selected one. The stored options
// take its series code 0x20 and an adopted type only when it is taken: a
// refused chip changes no selection.
bool Accept(SeriesCode reported_code, std::uint8_t reported_type) {
  IspOptions& options = IspState().options;
  const SeriesCode stored = StoredSeriesCode(options);
  if (reported_code != stored && !quirks::PollAdoptsSeries(reported_code)) return false;
  if (reported_type != options.ChipType &&
      !quirks::PollAdoptsType(reported_code, reported_type, options.ChipType)) {
    return false;
  }
  SetStoredSeriesCode(options, reported_code);
  options.ChipType = reported_type;
  return true;
}

// A poll that found no port to talk to, or was stopped: the end command
// with 0 where a port is open, then the port closed.
PollOutcome NotReady(IspDeviceSlot& slot) {
  if (slot.Handle != kClosedHandle) CmdEnd(slot, 0);
  CloseDeviceSlot(slot);
  return PollOutcome::kNotReady;
}

PollOutcome NoAnswer(IspDeviceSlot& slot) {
  CloseDeviceSlot(slot);
  return PollOutcome::kNoAnswer;
}

}  // namespace

PollOutcome PollSerialPort(IspDeviceSlot& slot) {
  IspLibraryState& state = IspState();
  const IspOptions& options = state.options;
  if (slot.Handle != kClosedHandle && (!KeepsPrimedPort(state) || slot.HandleTransport != &CurrentTransport())) {
    CloseDeviceSlot(slot);
  }
  if (slot.Handle == kClosedHandle && !OpenDevice(slot)) return NotReady(slot);

  if (options.CfgSwitchG != 0) {
    if (!state.port_primed && quirks::PrimesPortOnPoll(StoredSeriesCode(options))) {
      state.port_primed = true;
      PrimeLines(Fd(slot));
    }
    UsePollLine(Fd(slot), options);
  }

  const QuickProbe quick_probe;
  // Trelvi_StopOp ends a host's wait here, once per poll.
  if (state.stop_requested.exchange(false)) return NotReady(slot);
  if (!CmdIdentify(slot, slot.ChipType, slot.SeriesCode)) return NoAnswer(slot);
  os::SetSerialTimeouts(Fd(slot), kConfigReadTimeouts);
  if (!CmdReadConfigIntoSlot(slot)) return NoAnswer(slot);
  if (!Accept(slot.SeriesCode, slot.ChipType)) return NoAnswer(slot);
  return PollOutcome::kReady;
}

}  // namespace trelvi
