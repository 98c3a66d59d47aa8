#include "isp/core/device_open.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "isp/core/chip_quirks.h"
#include "isp/core/device_slot.h"
#include "isp/core/isp_api.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "platform/adapter_gpio.h"
#include "platform/serial_port.h"
#include "platform/usb_layer.h"

namespace trelvi {

namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kUsbTimeoutMs = 1000;
constexpr int kSerialOpenTries = 3;
constexpr auto kSerialRetryPause = milliseconds(2);
constexpr auto kAfterBootLines = milliseconds(100);
constexpr auto kBootLineStep = milliseconds(10);
constexpr auto kResetLineStep = milliseconds(100);
constexpr auto kGpioBootHold = milliseconds(300);
constexpr auto kGpioBootSettle = milliseconds(200);
constexpr auto kBeforeBaudChange = milliseconds(10);
constexpr std::uint32_t kDrainLimitMs = 1000;

// Time-outs of a freshly opened port: 10 ms between bytes, 20 ms per byte
// plus 10 ms for a read, 50 ms per byte plus 10 ms for a write.
constexpr pelmar::SerialTimeouts kOpenTimeouts{10, 20, 10, 50, 10};

constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kStopBits = 1;

// The adapter groups its ports by eight; each group's lines are configured
// once per enumeration with these arguments.
constexpr std::uint8_t kPortsPerGroup = 8;
constexpr std::uint8_t kFirstUpperPort = 4;
constexpr pelmar::AdapterGpioConfig kAdapterGpioConfig = {-1, 0, -1, 0, -1, 0, 0, 0};
constexpr std::uint32_t kLineLow = 0;
constexpr std::uint32_t kLineHigh = 1;

void Pause(milliseconds ms) { std::this_thread::sleep_for(ms); }

std::string PathOf(const IspDeviceSlot& slot) {
  return std::string(slot.DevicePath.data(), strnlen(slot.DevicePath.data(), slot.DevicePath.size()));
}

bool OpenUsb(IspDeviceSlot& slot) {
  IspLibraryState& state = IspState();
  const std::int32_t handle = pelmar::UsbOpen(PathOf(slot));
  if (handle == pelmar::kNoUsbHandle) {
    if (state.open_failures == 0) SendMessage(MessageKind::Error, MessageId::UsbOpenFailed);
    ++state.open_failures;
    return false;
  }
  state.open_failures = 0;
  // The open itself claims the device: that is the exclusive access.
  pelmar::UsbSetTimeout(handle, kUsbTimeoutMs, kUsbTimeoutMs);
  HoldHandle(slot, handle, TRELVI_INTERFACE_USB);
  return true;
}

// Configures the adapter's GPIO for the port's group once per enumeration,
// then drives the port's boot and reset lines.
void BootThroughAdapter(int fd, std::uint8_t port) {
  IspLibraryState& state = IspState();
  pelmar::AdapterGpio& gpio = pelmar::CurrentAdapterGpio();
  gpio.ReadChipProperty(fd, state.adapter_property);
  bool& configured = port < kPortsPerGroup ? state.adapter_gpio_low_ready : state.adapter_gpio_high_ready;
  if (!configured) configured = gpio.ConfigureGpio(fd, state.adapter_property, kAdapterGpioConfig);
  PortGpioBoot(fd, port, quirks::AdapterBootLevel(state.options.ChipSeries));
}

// Line settings, time-outs, DTR and RTS low and empty queues.
bool PreparePort(int fd) {
  const IspOptions& options = IspState().options;
  pelmar::SerialLineSettings line;
  if (!pelmar::GetSerialLine(fd, line)) return false;
  line.baud = quirks::SerialBaudOf(options.ChipSeries, options.ChipType);
  line.data_bits = kDataBits;
  line.parity = pelmar::SerialParity::kNone;
  line.stop_bits = kStopBits;
  if (!pelmar::SetSerialLine(fd, line)) return false;
  pelmar::SetSerialTimeouts(fd, kOpenTimeouts);
  // Linux raises both lines when it opens a port; a board whose reset hangs
  // on DTR would be held in reset. A port without modem lines (a
  // pseudo-terminal) refuses both calls, which is harmless.
  pelmar::SetSerialControlLine(fd, pelmar::SerialLine::kDtr, false);
  pelmar::SetSerialControlLine(fd, pelmar::SerialLine::kRts, false);
  pelmar::PurgeSerial(fd);
  return true;
}

bool OpenSerial(std::uint32_t index) {
  IspLibraryState& state = IspState();
  IspDeviceSlot& slot = state.slots[index];
  std::string path = PathOf(slot);
  // A slot without a path borrows the first slot's for its retries.
  const std::string first_path = PathOf(state.slots[0]);
  int fd = pelmar::kNoSerialHandle;
  int error = 0;
  for (int attempt = 0; attempt < kSerialOpenTries; ++attempt) {
    if (attempt > 0) {
      Pause(kSerialRetryPause);
      if (PathOf(slot).empty() && first_path.size() > 1) path = first_path;
    }
    fd = pelmar::OpenSerialPort(path, error);
    if (fd != pelmar::kNoSerialHandle) break;
  }
  if (fd == pelmar::kNoSerialHandle) {
    if (state.open_failures == 0) {
      SendMessage(MessageKind::Error, MessageId::SerialOpenFailed, error, path.c_str());
    }
    CloseDeviceSlot(index);
    ++state.open_failures;
    return false;
  }
  state.open_failures = 0;
  HoldHandle(slot, fd, TRELVI_INTERFACE_SERIAL);

  const IspOptions& options = state.options;
  if (options.SerialBootLines != 0 && quirks::EntersBootByLines(options.ChipSeries)) {
    if (!EnterBootByLines(fd)) {
      SendMessage(MessageKind::Error, MessageId::EnterBootFailed);
      CloseDeviceSlot(index);
      return false;
    }
    Pause(kAfterBootLines);
  }
  if (options.PortGpioControl != 0) BootThroughAdapter(fd, slot.AdapterPort);
  if (!PreparePort(fd)) {
    CloseDeviceSlot(index);
    return false;
  }
  return true;
}

bool SetLine(std::intptr_t handle, pelmar::SerialLine line, bool on) {
  return pelmar::SetSerialControlLine(static_cast<int>(handle), line, on);
}

void SetGpio(std::intptr_t handle, std::uint32_t line, std::uint32_t level) {
  pelmar::CurrentAdapterGpio().SetGpio(static_cast<int>(handle), IspState().adapter_property, line,
                                       level);
}

}  // namespace

bool OpenDevice(std::uint32_t index) {
  IspLibraryState& state = IspState();
  if (index >= state.device_count || index >= kDeviceSlotCount) return false;
  CloseDeviceSlot(index);
  switch (state.options.InterfaceType) {
    case TRELVI_INTERFACE_USB: return OpenUsb(state.slots[index]);
    case TRELVI_INTERFACE_SERIAL: return OpenSerial(index);
    default: return false;  // the network transport connects in its own way
  }
}

bool EnterBootByLines(std::intptr_t handle) {
  using pelmar::SerialLine;
  if (!SetLine(handle, SerialLine::kDtr, false)) return false;
  for (bool rts : {true, false, true, false}) {
    Pause(kBootLineStep);
    if (!SetLine(handle, SerialLine::kRts, rts)) return false;
  }
  return true;
}

bool ResetByLines(std::intptr_t handle) {
  using pelmar::SerialLine;
  if (!SetLine(handle, SerialLine::kRts, false)) return false;
  Pause(kResetLineStep);
  if (!SetLine(handle, SerialLine::kDtr, true)) return false;
  Pause(kResetLineStep);
  return true;
}

// Within its group of eight, port k has reset line k+8 and boot line 2k+1
// and lamp 2k for k below 4; k+16, 2(k-4)+13 and 2k+4 for the others.
AdapterPortLines LinesOfPort(std::uint8_t port) {
  const std::uint32_t k = port % kPortsPerGroup;
  if (k < kFirstUpperPort) return {k + 8, 2 * k + 1, 2 * k};
  return {k + 16, 2 * (k - kFirstUpperPort) + 13, 2 * k + 4};
}

bool PortGpioBoot(std::intptr_t handle, std::uint8_t port, std::uint32_t level) {
  const AdapterPortLines lines = LinesOfPort(port);
  SetGpio(handle, lines.reset, level);
  SetGpio(handle, lines.boot, level);
  Pause(kGpioBootHold);
  SetGpio(handle, lines.reset, kLineHigh);
  Pause(kGpioBootSettle);
  return true;
}

bool PortGpioResult(std::intptr_t handle, std::uint8_t port, bool ok) {
  const AdapterPortLines lines = LinesOfPort(port);
  SetGpio(handle, lines.reset, kLineLow);
  SetGpio(handle, lines.lamp, ok ? kLineLow : kLineHigh);
  return true;
}

bool SetPortBaud(std::intptr_t handle, std::uint32_t baud) {
  const int fd = static_cast<int>(handle);
  pelmar::DrainSerial(fd, kDrainLimitMs);
  Pause(kBeforeBaudChange);
  pelmar::SerialLineSettings line;
  if (!pelmar::GetSerialLine(fd, line)) return false;
  line.baud = baud;
  line.data_bits = kDataBits;
  line.stop_bits = kStopBits;
  return pelmar::SetSerialLine(fd, line);
}

}  // namespace trelvi
