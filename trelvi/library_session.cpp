/*
 * Wraps the library's per-process state for one command. LibrarySession registers itself in
 * g_session so the library's message callback reaches its Reporter and log. Configure hands the
 * options record to the library, and List enumerates devices, polling under --wait. Choose picks
 * one by --index, by --uid or as the only device, Ready checks that its bootloader answers, and
 * Operate runs one library call with a progress thread beside it. Choose, Poll and Ready work on
 * devices_ as the last List left it.
 */
#include "library_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "interrupt.h"
#include "numbers.h"
#include "record_fields.h"
#include "text_utf.h"
#include "texts.h"

namespace trelvi::cli {

namespace {

constexpr const char* kSerialPortsVariable = "TRELVIISP_SERIAL_PORTS";
constexpr int kPollIntervalMs = 100;      // --wait: one listing every 100 ms
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
constexpr std::int32_t kNoProgress = 1000;  // what the library answers for an index it does not have
constexpr std::uint32_t kChinese = 1;
constexpr std::uint8_t kNoWriteProtection = 0xFF;

// One session at a time: the constructor sets it and the destructor clears it, and messages that
// arrive with no session set are dropped.
LibrarySession* g_session = nullptr;

extern "C" void OnLibraryMessage(std::int32_t kind, const TrelviChar16* text) {
  if (g_session != nullptr) g_session->OnMessage(kind, Utf8FromUtf16(text));
}

std::uint32_t InterfaceValue(Interface interface) {
  switch (interface) {
    case Interface::kSerial: return TRELVI_INTERFACE_SERIAL;
    case Interface::kNetwork: return TRELVI_INTERFACE_NETWORK;
    case Interface::kUsb: break;
  }
  return TRELVI_INTERFACE_USB;
}

// Reads the device's progress every 50 ms until destroyed.
class ProgressThread {
 public:
  // The worker thread is last in the member order, so the mutex, condition variable and stop_ it
  // uses already exist when it starts. It holds the lock while reading progress, so the
  // destructor's stop waits out a read in flight.
  ProgressThread(Reporter& reporter, std::uint32_t index)
      : reporter_(reporter), index_(index), thread_([this, &reporter, index] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            const std::int32_t percent = Trelvi_IspGetOptPrograss(index);
            // Negative answers and kNoProgress are not reported.
            if (percent >= 0 && percent != kNoProgress) reporter.Progress(percent);
            done_.wait_for(lock, kProgressInterval, [this] { return stop_; });
          }
        }) {}
  ~ProgressThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    thread_.join();
    // Where the operation ended, which the last read may have come before.
    const std::int32_t percent = Trelvi_IspGetOptPrograss(index_);
    if (percent >= 0 && percent != kNoProgress) reporter_.Progress(percent);
  }
  ProgressThread(const ProgressThread&) = delete;
  ProgressThread& operator=(const ProgressThread&) = delete;

 private:
  Reporter& reporter_;
  const std::uint32_t index_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  std::thread thread_;
};

// The turns of one --wait: says once that it waits, polls every 100 ms,
// and ends when the time runs out or Ctrl-C stops it.
class WaitTurns {
 public:
  WaitTurns(Reporter& reporter, const RunOptions& options)
      : reporter_(reporter), options_(options), start_(std::chrono::steady_clock::now()) {}

  // After a look that found nothing: kExitOk to look again, else the exit status.
  int Next() {
    if (!said_) {
      reporter_.Note(Say(options_.language, TextId::kWaiting));
      said_ = true;
    }
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start_;
    // Without wait_seconds there is no time limit, and only Ctrl-C ends the waiting. The limit is
    // checked before the sleep, so a limit of 0 ends on the first call, right after the waiting
    // note.
    if (options_.wait_seconds && waited.count() >= *options_.wait_seconds) {
      reporter_.Note(Say(options_.language, TextId::kWaitRanOut, static_cast<unsigned>(*options_.wait_seconds)));
      return kExitNoDevice;
    }
    if (!SleepUnlessInterrupted(kPollIntervalMs)) {
      reporter_.Note(Say(options_.language, TextId::kStopped));
      return kExitInterrupted;
    }
    return kExitOk;
  }

 private:
  Reporter& reporter_;
  const RunOptions& options_;
  const std::chrono::steady_clock::time_point start_;
  bool said_ = false;
};

}  // namespace

IspOptions MakeIspOptions(const RunOptions& o, std::uint32_t run_after_end) {
  IspOptions record;
  // Every field not set below stays 0.
  std::memset(&record, 0, sizeof record);
  record.InterfaceType = InterfaceValue(o.interface);
  if (o.chip) {
    record.ChipSeries = o.chip->series;
    record.ChipType = o.chip->type;
  }
  // 0xFF write-protection bytes protect nothing; the record's zeros would
  // write-protect the whole flash of the families that take them, so the
  // next flash would be refused. --set WriteProtect=... asks for protection.
  std::memset(record.WriteProtect, kNoWriteProtection, sizeof record.WriteProtect);
  // --stay replaces whatever end action the command passed.
  record.RunAfterEnd = o.stay ? kEndStay : run_after_end;
  record.ReadProtect = o.read_protect ? 1 : 0;
  record.EraseWholeFlash = o.erase_all ? 1 : 0;
  record.SerialBootLines = o.boot_lines ? 1 : 0;
  record.PortGpioControl = o.adapter_gpio ? 1 : 0;
  record.SerialDownloadBaud = o.download_baud.value_or(0);
  record.Language = o.language == Language::kChinese ? kChinese : 0;
  // An address that does not parse as IPv4 leaves 0.
  if (o.interface == Interface::kNetwork) record.NetLocalAddress = ParseIpv4(o.net_address).value_or(0);
  // The --set settings are applied last, after every field above is filled in.
  for (const FieldSetting& setting : o.settings) ApplyFieldSetting(record, setting);
  return record;
}

LibrarySession::LibrarySession(const RunOptions& options, Reporter& reporter)
    : options_(options), reporter_(reporter) {
  g_session = this;
}

LibrarySession::~LibrarySession() {
  // The library keeps the callback; it stays harmless once no session is set.
  g_session = nullptr;
}

void LibrarySession::OnMessage(int kind, const std::string& text) {
  log_.Add(kind, text);
  reporter_.Message(kind, text);
}

int LibrarySession::Configure(std::uint32_t run_after_end) {
  // The library lists the ports of this variable instead of the system's,
  // so --serial PORT is the one device of the listing.
  if (options_.interface == Interface::kSerial && !options_.serial_port.empty()) {
    ::setenv(kSerialPortsVariable, options_.serial_port.c_str(), 1);
  }
  IspOptions record = MakeIspOptions(options_, run_after_end);
  record.MessageCallback = OnLibraryMessage;
  // 1 means accepted. Any other answer is reported as a chip the library does not take and ends
  // with kExitUsage.
  if (Trelvi_SetIspOption(&record) != 1) {
    reporter_.Note("the library does not take chip " + SelectorText(*options_.chip));
    return kExitUsage;
  }
  return kExitOk;
}

bool LibrarySession::Satisfied() const {
  // With --index, the listing must reach that position. With --uid, a device that reports a UID
  // must match it byte for byte. Otherwise any device will do.
  if (options_.index) return *options_.index < devices_.size();
  if (options_.uid) {
    return std::any_of(devices_.begin(), devices_.end(), [&](const IspDeviceEntry& e) {
      return e.HasUid != 0 && std::equal(options_.uid->begin(), options_.uid->end(), e.ChipUid);
    });
  }
  return !devices_.empty();
}

int LibrarySession::List(bool any_device) {
  WaitTurns turns(reporter_, options_);
  for (;;) {
    // Each pass starts from kMaxDevices fresh records. A negative count clamps to an empty
    // listing, and a count above kMaxDevices clamps to kMaxDevices.
    std::vector<IspDeviceEntry> records(kMaxDevices);
    std::uint8_t last_series = 0, last_type = 0;
    std::uint32_t zero = 0;
    const std::int32_t count = Trelvi_EnumDevices(records.data(), kMaxDevices, &last_series, &last_type, &zero);
    records.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, kMaxDevices)));
    devices_ = std::move(records);
    reporter_.Finish();
    // List(true) ends at the first non-empty listing, even when --index or --uid ask for a device
    // not yet there.
    if (any_device ? !devices_.empty() : Satisfied()) return kExitOk;
    // Without --wait the caller names what is missing (Choose).
    if (!options_.wait) return kExitOk;
    if (int status = turns.Next(); status != kExitOk) return status;
  }
}

// --index takes precedence over --uid, and without either, exactly one device must answer. What
// goes out is the entry's DeviceIndex, not its position in the listing.
int LibrarySession::Choose(std::uint32_t& index) {
  if (options_.index) {
    if (*options_.index >= devices_.size()) {
      reporter_.Note(devices_.empty() ? Say(language(), TextId::kNoDevice)
                                      : Say(language(), TextId::kIndexMissing, *options_.index,
                                            static_cast<unsigned>(devices_.size())));
      return kExitNoDevice;
    }
    index = devices_[*options_.index].DeviceIndex;
    return kExitOk;
  }
  if (options_.uid) {
    for (const IspDeviceEntry& e : devices_) {
      if (e.HasUid != 0 && std::equal(options_.uid->begin(), options_.uid->end(), e.ChipUid)) {
        index = e.DeviceIndex;
        return kExitOk;
      }
    }
    reporter_.Note(Say(language(), TextId::kUidMissing, HexBytesText(options_.uid->data(), options_.uid->size()).c_str()));
    return kExitNoDevice;
  }
  if (devices_.empty()) {
    reporter_.Note(Say(language(), TextId::kNoDevice));
    return kExitNoDevice;
  }
  if (devices_.size() > 1) {
    reporter_.Note(std::to_string(devices_.size()) +
                   " devices answer: choose one with --index N or --uid HEX ('trelvi list' shows them), "
                   "or flash them all with 'flash --all'");
    return kExitUsage;
  }
  index = devices_[0].DeviceIndex;
  return kExitOk;
}

// Refreshes the listed entry in place from the library. An index not in devices_ gives false
// without asking the library.
bool LibrarySession::Poll(std::uint32_t index) {
  for (IspDeviceEntry& e : devices_) {
    if (e.DeviceIndex == index) return Trelvi_GetIspDeviceInfor(index, &e) == 1;
  }
  return false;
}

int LibrarySession::Ready(std::uint32_t index) {
  // The network's discovery leaves the UID and the configuration state to
  // the device information, which exchanges nothing there.
  if (options_.interface == Interface::kNetwork) Poll(index);
  // USB needs no check here; only serial loops until the bootloader answers.
  if (options_.interface != Interface::kSerial) return kExitOk;
  WaitTurns turns(reporter_, options_);
  for (;;) {
    if (Poll(index)) return kExitOk;
    // Ctrl-C reached the library's poll too (Trelvi_StopOp).
    if (InterruptWatch::Requested()) {
      reporter_.Note(Say(language(), TextId::kStopped));
      return kExitInterrupted;
    }
    if (!options_.wait) {
      const auto entry = std::find_if(devices_.begin(), devices_.end(),
                                      [&](const IspDeviceEntry& e) { return e.DeviceIndex == index; });
      // The note names the port, or an empty path when the index is not in the listing.
      const std::string path = entry != devices_.end() ? DevicePath(*entry, options_.interface) : std::string();
      reporter_.Note(Say(language(), TextId::kNoBootloader, path.c_str()));
      return kExitNoDevice;
    }
    if (int status = turns.Next(); status != kExitOk) return status;
  }
}

std::int32_t LibrarySession::Operate(std::uint32_t index, bool progress,
                                     const std::function<std::int32_t()>& call) {
  // The log then holds only the messages of this call.
  log_.Clear();
  std::int32_t result = 0;
  {
    // Declared before the watcher, so the watcher is destroyed first. Its final progress read and
    // the Unstoppable stretch both end before Finish.
    InterruptWatch::Unstoppable unstoppable;
    std::optional<ProgressThread> watcher;
    if (progress) watcher.emplace(reporter_, index);
    result = call();
  }
  reporter_.Finish();
  return result;
}

void LibrarySession::ReportFailure(std::uint32_t index, const std::string& command, ExitStatus status) {
  // Any status without a reason of its own is reported as refused.
  TextId reason = TextId::kReasonRefused;
  switch (status) {
    case kExitNoDevice: reason = TextId::kReasonNoDevice; break;
    case kExitProtected: reason = TextId::kReasonProtected; break;
    case kExitVerifyMismatch: reason = TextId::kReasonMismatch; break;
    case kExitFile: reason = TextId::kReasonFile; break;
    case kExitUsage: reason = TextId::kReasonOutside; break;
    default: break;
  }
  reporter_.Note(Say(language(), TextId::kFailed, index, command.c_str(), Text(reason, language())));
}

std::string DevicePath(const IspDeviceEntry& entry, Interface interface) {
  switch (interface) {
    case Interface::kSerial:
      // strnlen bounds the length by the field's size, so a path that fills PortPath with no
      // terminator still ends at the field's end.
      return std::string(entry.PortPath, strnlen(entry.PortPath, sizeof entry.PortPath));
    case Interface::kNetwork:
      // Network devices are named by their MAC bytes joined with ':'. USB entries have no path and
      // give an empty string.
      return HexBytesText(entry.ModuleMac, sizeof entry.ModuleMac, ':');
    case Interface::kUsb:
      break;
  }
  return {};
}

std::string BootVersionText(const std::uint8_t version[4]) {
  char text[32];
  // Each byte prints as upper-case hex without padding, so bytes 0, 2, 1, 5 give "02.15".
  std::snprintf(text, sizeof text, "%X%X.%X%X", version[0], version[1], version[2], version[3]);
  return text;
}

}  // namespace trelvi::cli
