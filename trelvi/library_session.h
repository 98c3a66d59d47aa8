// One use of libtrelviisp by a trelvi command: the option record made from
// the command line, the library's messages (to a Reporter, and to the log
// that tells a failure's class), the device listing with its wait, the
// choice of the device, and an operation's progress on a second thread.
// The library keeps one state per process; so does this (one session at a
// time).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library_texts.h"
#include "reporter.h"
#include "run_options.h"
#include "trelviisp/isp_api.h"

namespace trelvi::cli {

inline constexpr std::uint32_t kMaxDevices = 32;
inline constexpr std::uint32_t kEndRunProgram = 1;  // the chip leaves its bootloader
inline constexpr std::uint32_t kEndStay = 0;         // the chip stays in its bootloader

// The option record the command line gives (callbacks left null): zero
// but for what the options set, and WriteProtect FF FF FF FF (no write
// protection) unless --set gives it.
IspOptions MakeIspOptions(const RunOptions& options, std::uint32_t run_after_end);

class LibrarySession {
 public:
  LibrarySession(const RunOptions& options, Reporter& reporter);
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Hands the library its options (chip, interface, language, record
  // fields); `run_after_end` is RunAfterEnd unless --stay or --set say
  // otherwise. An exit status.
  int Configure(std::uint32_t run_after_end);

  // Lists the devices, waiting for them with --wait; kExitOk when the one
  // the command line names (or any, for a listing) is there.
  int List(bool any_device);
  const std::vector<IspDeviceEntry>& devices() const { return devices_; }

  // The device of --index, --uid, or the only one; an exit status.
  int Choose(std::uint32_t& index);

  // Over a serial port, polls the chosen device until its bootloader
  // answers (Trelvi_GetIspDeviceInfor): once, or with --wait until it does,
  // the time runs out or Ctrl-C stops it. The port stays open for the
  // operation and the device's entry gets its boot version and UID. The
  // network: the entry refreshed (no exchange). USB: nothing to do. An
  // exit status.
  int Ready(std::uint32_t index);

  // One poll of the device (serial: the bootloader answered; other
  // interfaces: the entry refreshed). Fills the listing's entry.
  bool Poll(std::uint32_t index);

  // Runs a library call as one operation: clears the log, shows progress of
  // `index` from a second thread when `progress` is set, and marks the
  // stretch as one Ctrl-C does not cut. The call's result is returned.
  std::int32_t Operate(std::uint32_t index, bool progress, const std::function<std::int32_t()>& call);

  // The exit status the last operation's messages call for, when it failed.
  ExitStatus FailureStatus() const { return log_.FailureStatus(); }
  const OperationLog& log() const { return log_; }

  // A failure line in the chosen language: "device 0: flash failed: ...".
  void ReportFailure(std::uint32_t index, const std::string& command, ExitStatus status);

  Reporter& reporter() { return reporter_; }
  Language language() const { return options_.language; }
  const RunOptions& options() const { return options_; }

  // Called by the library's message callback.
  void OnMessage(int kind, const std::string& text);

 private:
  bool Satisfied() const;

  const RunOptions& options_;
  Reporter& reporter_;
  OperationLog log_;
  std::vector<IspDeviceEntry> devices_;
};

// The device's path or address as the listing gives it ("" over USB).
std::string DevicePath(const IspDeviceEntry& entry, Interface interface);
// "02.50" from the four version bytes, as the library prints it.
std::string BootVersionText(const std::uint8_t version[4]);

}  // namespace trelvi::cli
