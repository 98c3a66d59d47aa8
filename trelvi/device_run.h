// What every device command does first: the console, the library session
// with its options, the listing and the device chosen. And how a command
// prints a result: a line (or JSON) on standard output.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "commands.h"
#include "library_session.h"
#include "reporter.h"

namespace trelvi::cli {

class DeviceRun {
 public:
  explicit DeviceRun(const Invocation& call)
      : call_(call), reporter_(stderr, ::isatty(STDERR_FILENO) == 1, call.options.quiet),
        session_(call.options, reporter_) {}

  // Configure, list (waiting with --wait), choose the device and, on a
  // serial port, poll until its bootloader answers: an exit status, and
  // the device's index.
  int Open(std::uint32_t run_after_end, std::uint32_t& index) {
    if (int status = session_.Configure(run_after_end); status != 0) return status;
    if (int status = session_.List(false); status != 0) return status;
    if (int status = session_.Choose(index); status != 0) return status;
    return session_.Ready(index);
  }

  // The failure of an operation: its line on stderr, and its exit status.
  int Failed(std::uint32_t index, const std::string& command) {
    const ExitStatus status = session_.FailureStatus();
    session_.ReportFailure(index, command, status);
    return status;
  }

  LibrarySession& session() { return session_; }
  ConsoleReporter& reporter() { return reporter_; }
  const RunOptions& options() const { return call_.options; }

 private:
  const Invocation& call_;
  ConsoleReporter reporter_;
  LibrarySession session_;
};

// The configuration items as TrelviIsp_ReadConfig gives them.
inline constexpr std::size_t kConfigItemBytes = 4;
inline constexpr std::size_t kChipUidBytes = 8;
struct ConfigItems {
  std::uint8_t item01[kConfigItemBytes]{}, item02[kConfigItemBytes]{}, item04[kConfigItemBytes]{};
  std::uint8_t item08[kConfigItemBytes]{}, item10[kChipUidBytes]{};
};
// Reads them from the device (the chip stays in its bootloader): an exit status.
int ReadConfigItems(DeviceRun& run, std::uint32_t index, ConfigItems& items);
class JsonWriter;
void ConfigItemsJson(JsonWriter& json, const ConfigItems& items);
void PrintConfigItems(const ConfigItems& items);

// Prints a result line (or the JSON text) on standard output.
void PrintResult(const std::string& line);

// Bytes on standard output as lines of 16, "0x0010: 00 11 22 ...", the
// first at `address`.
void PrintHexLines(std::size_t address, std::span<const std::uint8_t> bytes);

// A command line that is wrong in a way the parser cannot see (a value out
// of range): its line on stderr, and the usage status.
int UsageError(const std::string& reason);

// The chip the options select: "T14-32 (4:0x3F)".
std::string ChipText(const RunOptions& options);

}  // namespace trelvi::cli
