// The lines around a serial port: DTR/RTS sequences that start the
// bootloader or the user program, the boot, reset and lamp lines of a port on
// a multi-port adapter, and the port's rate.
#pragma once

#include <cstdint>

namespace trelvi {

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

// Sets the port's lamp line to `level` (Trelvi_SetPortLEDIO); whether the
// adapter took it is not told.
void SetPortLamp(std::intptr_t handle, std::uint8_t port, std::uint32_t level);

// Lets the output drain, waits 10 ms and switches an open serial port to
// `baud` (8 data bits, one stop bit). True when the port took it.
bool SetPortBaud(std::intptr_t handle, std::uint32_t baud);

}  // namespace trelvi
