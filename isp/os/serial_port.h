// Serial ports for the ISP library, by handle (the open file descriptor):
// open by path, line settings, the time-out model of the bootloader
// transport, control lines and purge. Reads and writes are bounded by the
// handle's time-outs and never wait longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trelvi::os {

inline constexpr int kNoSerialHandle = -1;
inline constexpr std::uint32_t kSerialDefaultTotalMs = 1000;

// The time-out model: a read ends when all bytes came, when the total
// (per byte x count + constant) has passed, or when more than the interval
// passed between two bytes; a write ends when all went out or its total
// (per byte x count + constant) passed. A read total of 0 bounds the wait
// for the first byte by the interval instead (0 and 0: return at once with
// what is there); a write total of 0 means kSerialDefaultTotalMs.
struct SerialTimeouts {
  std::uint32_t read_interval_ms = 0;
  std::uint32_t read_per_byte_ms = 0;
  std::uint32_t read_constant_ms = kSerialDefaultTotalMs;
  std::uint32_t write_per_byte_ms = 0;
  std::uint32_t write_constant_ms = kSerialDefaultTotalMs;
};

enum class SerialParity { kNone, kOdd, kEven };

// Raw 8-bit line without flow control; the control lines stay under the
// caller's explicit control (SetSerialControlLine).
struct SerialLineSettings {
  std::uint32_t baud = 115200;  // any rate the port accepts, not only the standard ones
  std::uint8_t data_bits = 8;   // 5..8
  SerialParity parity = SerialParity::kNone;
  std::uint8_t stop_bits = 1;   // 1 or 2
};

enum class SerialLine { kDtr, kRts };

// Opens a port by path (exclusive, not the controlling terminal), with the
// default time-outs. Returns the handle, or kNoSerialHandle with `error` = errno.
int OpenSerialPort(const std::string& path, int& error);
void CloseSerialPort(int handle);
// Reads the current line settings.
bool GetSerialLine(int handle, SerialLineSettings& out);
// Applies line settings (raw mode, no flow control, no echo).
bool SetSerialLine(int handle, const SerialLineSettings& settings);
void SetSerialTimeouts(int handle, const SerialTimeouts& timeouts);
SerialTimeouts GetSerialTimeouts(int handle);
// Reads up to `count` bytes under the time-outs: the number read (0 when
// nothing came in time), or -1 when the port failed.
long ReadSerial(int handle, std::uint8_t* data, std::size_t count);
// Writes under the write time-out: the number written, or -1 when the port failed.
long WriteSerial(int handle, const std::uint8_t* data, std::size_t count);
// Raises (on) or lowers a control line, through the installed
// SerialControlLines when there is one, else the port's modem lines.
bool SetSerialControlLine(int handle, SerialLine line, bool on);
// Drops everything queued in both directions (Linux keeps no error state to clear).
bool PurgeSerial(int handle);
// Waits until everything written has left the port, for at most `limit_ms`.
bool DrainSerial(int handle, std::uint32_t limit_ms = kSerialDefaultTotalMs);

// Where control-line changes go instead of the port's modem lines (a
// pseudo-terminal has none): the recording double of the tests
// (tests/support/recording_serial_lines.h).
class SerialControlLines {
 public:
  virtual ~SerialControlLines() = default;
  virtual bool Set(int handle, SerialLine line, bool on) = 0;
};
// Routes every SetSerialControlLine to `lines`; null restores the modem lines.
// The caller keeps `lines` alive while installed.
void InstallSerialControlLines(SerialControlLines* lines);

}  // namespace trelvi::os
