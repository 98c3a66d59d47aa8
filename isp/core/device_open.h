// Opening a device before an operation: the USB or serial open with its
// failure report, and for serial ports the boot-entry line sequences, the
// multi-port adapter's GPIO lines, line settings, time-outs and purge.
// CloseDeviceSlot (device_slot.h) is the other half.
#pragma once

#include <cstdint>

namespace trelvi {

// Opens the device of slot `index` (below the device count) and prepares it;
// a slot already open is closed first. A run of failed opens is reported
// once. False when the device cannot be opened or prepared (the slot is then
// closed).
bool OpenDevice(std::uint32_t index);

// DTR/RTS pulses that start the bootloader of the line-booted families:
// DTR low, then RTS high, low, high, low, 10 ms apart. False at a failing step.
bool EnterBootByLines(std::intptr_t handle);

// RTS low, 100 ms, DTR high, 100 ms: resets into the user program.
bool ResetByLines(std::intptr_t handle);

// The adapter GPIO lines of a port (its number on the adapter, 0..15).
struct AdapterPortLines {
  std::uint32_t reset;
  std::uint32_t boot;
  std::uint32_t lamp;
};
AdapterPortLines LinesOfPort(std::uint8_t port);

// Sets the port's reset and boot lines to `level`, after 300 ms raises the
// reset line, then waits 200 ms. Always true (an absent adapter is no error).
bool PortGpioBoot(std::intptr_t handle, std::uint8_t port, std::uint32_t level);

// Holds the port's target in reset and lights its lamp line: low for a pass,
// high for a failure. Always true.
bool PortGpioResult(std::intptr_t handle, std::uint8_t port, bool ok);

// Lets the output drain, waits 10 ms and switches an open serial port to
// `baud` (8 data bits, one stop bit). True when the port took it.
bool SetPortBaud(std::intptr_t handle, std::uint32_t baud);

}  // namespace trelvi
