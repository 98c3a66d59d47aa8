/*
 * Drives a serial port's DTR and RTS lines, the GPIO lines of a port on a multi-port adapter, and
 * the port's rate. The DTR/RTS sequences stop at the first line the port refuses, while the
 * adapter helpers ignore what SetGpio reports and return true. Each adapter helper finds its lines
 * through LinesOfPort, and SetGpio passes the adapter property kept in the library state, which is
 * read when a port is opened through the adapter.
 */
#include "isp/core/serial_lines.h"

#include <chrono>
#include <thread>

#include "isp/core/isp_state.h"
#include "isp/os/adapter_gpio.h"
#include "isp/os/serial_port.h"

namespace trelvi {

namespace {

using std::chrono::milliseconds;

constexpr auto kBootLineStep = milliseconds(10);
constexpr auto kResetLineStep = milliseconds(100);
constexpr auto kGpioBootHold = milliseconds(300);
constexpr auto kGpioBootSettle = milliseconds(200);
constexpr auto kBeforeBaudChange = milliseconds(10);
constexpr std::uint32_t kDrainLimitMs = 1000;

constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kStopBits = 1;

// The adapter groups its ports by eight.
constexpr std::uint8_t kPortsPerGroup = 8;
constexpr std::uint8_t kFirstUpperPort = 4;
constexpr std::uint32_t kLineLow = 0;
constexpr std::uint32_t kLineHigh = 1;

void Pause(milliseconds ms) { std::this_thread::sleep_for(ms); }

bool SetLine(std::intptr_t handle, os::SerialLine line, bool on) {
  return os::SetSerialControlLine(static_cast<int>(handle), line, on);
}

void SetGpio(std::intptr_t handle, std::uint32_t line, std::uint32_t level) {
  os::CurrentAdapterGpio().SetGpio(static_cast<int>(handle), IspState().adapter_property, line, level);
}

}  // namespace

bool EnterBootByLines(std::intptr_t handle) {
  using os::SerialLine;
  if (!SetLine(handle, SerialLine::kDtr, false)) return false;
  // Each RTS change comes after a 10 ms pause, so the sequence lasts 40 ms after DTR drops.
  for (bool rts : {true, false, true, false}) {
    Pause(kBootLineStep);
    if (!SetLine(handle, SerialLine::kRts, rts)) return false;
  }
  return true;
}

bool ResetByLines(std::intptr_t handle) {
  using os::SerialLine;
  if (!SetLine(handle, SerialLine::kRts, false)) return false;
  Pause(kResetLineStep);
  if (!SetLine(handle, SerialLine::kDtr, true)) return false;
  Pause(kResetLineStep);
  return true;
}

// Within its group of eight, port k has reset line k+8 and boot line 2k+1
// and lamp 2k for k below 4; k+16, 2(k-4)+13 and 2k+4 for the others.
AdapterPortLines LinesOfPort(std::uint8_t port) {
  // Examples: port 3 gives reset 11, boot 7, lamp 6; port 5 gives reset 21, boot 15, lamp 14; port
  // 10 is k = 2 and gives reset 10, boot 5, lamp 4.
  const std::uint32_t k = port % kPortsPerGroup;
  if (k < kFirstUpperPort) return {k + 8, 2 * k + 1, 2 * k};
  return {k + 16, 2 * (k - kFirstUpperPort) + 13, 2 * k + 4};
}

bool PortGpioBoot(std::intptr_t handle, std::uint8_t port, std::uint32_t level) {
  const AdapterPortLines lines = LinesOfPort(port);
  SetGpio(handle, lines.reset, level);
  SetGpio(handle, lines.boot, level);
  Pause(kGpioBootHold);
  // Only reset is raised, while boot keeps `level`, so the target leaves reset with its boot line
  // still driven.
  SetGpio(handle, lines.reset, kLineHigh);
  Pause(kGpioBootSettle);
  return true;
}

bool PortGpioResult(std::intptr_t handle, std::uint8_t port, bool ok) {
  const AdapterPortLines lines = LinesOfPort(port);
  // Driving reset low holds the target in reset while the lamp shows the result.
  SetGpio(handle, lines.reset, kLineLow);
  SetGpio(handle, lines.lamp, ok ? kLineLow : kLineHigh);
  return true;
}

void SetPortLamp(std::intptr_t handle, std::uint8_t port, std::uint32_t level) {
  SetGpio(handle, LinesOfPort(port).lamp, level);
}

bool SetPortBaud(std::intptr_t handle, std::uint32_t baud) {
  const int fd = static_cast<int>(handle);
  // Bytes still queued go out at the old rate, for up to 1000 ms, before the rate changes.
  os::DrainSerial(fd, kDrainLimitMs);
  Pause(kBeforeBaudChange);
  os::SerialLineSettings line;
  // The present settings are read first, so parity and other fields stay as they were and only
  // rate, data bits and stop bits change.
  if (!os::GetSerialLine(fd, line)) return false;
  line.baud = baud;
  line.data_bits = kDataBits;
  line.stop_bits = kStopBits;
  return os::SetSerialLine(fd, line);
}

}  // namespace trelvi
