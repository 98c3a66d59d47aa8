// The session with the box: opening it by VID/PID, the VID/PID text, and the
// two ways of talking to it (SendReport for live input, ExchangeReport for a
// request with an answer). Every box operation holds the session lock for all
// of its reports, so the traffic of all instances of the user never interleaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "boxlink/box_link_state.h"
#include "boxlink/command_buffer.h"
#include "boxlink/hid_backend.h"

namespace pelmar {

inline constexpr std::uint16_t kVendorUsagePage = 0xFF00;  // the box's command interface
inline constexpr char kBoxLockName[] = "busy";
inline constexpr std::string_view kDefaultVidPidText = "66882021";
inline constexpr std::size_t kVidPidTextLength = 8;
// What the dialog and the CLI show after the VID/PID text when the box
// cannot be opened (UTF-8; it begins with a space).
inline constexpr std::string_view kNoBoxMessage = " 无法找到此设备，请查看LCD上的VID和PID";
// How long an exchange waits for the box's answer before it goes on as if
// the box had answered with zeros: a silent box never freezes the program.
inline constexpr std::chrono::milliseconds kAnswerWait{1000};
// The pause after each live report, under the lock: live reports of every
// instance are at least this far apart.
inline constexpr std::chrono::milliseconds kLivePause{1};

// OpenBox's results.
inline constexpr int kBoxOpened = 0;
inline constexpr int kBoxNotFound = -1;    // none qualifies, or the open failed
inline constexpr int kBoxNotAllowed = -2;  // found, but this user may not open it

// Opens the first interface with usage page 0xFF00 among those with this
// VID/PID (0 = any). kBoxOpened on success; kBoxNotFound when none
// qualifies (the session keeps its device) or the open fails (the session
// then has no device); kBoxNotAllowed when the open failed for lack of
// permission (no device then either). `node`, when given, receives the path
// of the interface it tried to open (empty when none qualified).
int OpenBox(std::uint16_t vid, std::uint16_t pid, std::string* node = nullptr);

// What the dialog and the CLI say after a failed connect with the VID/PID
// text `vidpid` (UTF-8): the text followed by kNoBoxMessage, or for
// kBoxNotAllowed the node that may not be opened and how to install the
// udev rule.
std::string ConnectFailureMessage(std::string_view vidpid, int open_result, std::string_view node);

// Reads a hexadecimal VID/PID text (optional 0x prefix; the last 8 digits
// count): false on a character that is no hex digit, vid/pid untouched then.
bool ParseVidPid(std::string_view text, std::uint16_t& vid, std::uint16_t& pid);

// The dialog's check of a VID/PID text: exactly 8 characters and ParseVidPid.
bool VidPidFromText(std::string_view text, std::uint16_t& vid, std::uint16_t& pid);

// True while the session has an open device.
bool BoxConnected();

// Holds the session lock for the lifetime of the object (nothing to hold
// before the first OpenBox). The owning thread may nest holds.
class BoxSessionLock {
 public:
  BoxSessionLock();
  ~BoxSessionLock();
  BoxSessionLock(const BoxSessionLock&) = delete;
  BoxSessionLock& operator=(const BoxSessionLock&) = delete;

 private:
  NamedLock* lock_;
};

// Writes one live report without answer; after a full write pauses
// kLivePause while still holding the lock. 0 when all 65 bytes were written,
// else -1 (no pause). Takes the lock itself; callers hold it around their
// update of the buffer too.
int SendReport(const CommandBuffer& buffer);

// Writes one request and reads one answer into `reply` (zero-filled first; a
// missing or failed answer leaves zeros). Called with the lock held. Returns
// true when an answer came; the operations themselves report nothing.
bool ExchangeReport(std::span<const std::uint8_t, kReportSize> request, std::span<std::uint8_t, kAnswerSize> reply);

// Replaces the HID backend (the simulator's in --simulate and tests). The
// session's device is closed.
void SetHidBackend(std::shared_ptr<HidBackend> backend);

// The backend in use; hidapi unless replaced.
HidBackend& CurrentHidBackend();

// Installs an observer of every report written and answer read.
void SetReportObserver(ReportObserver observer);

// Exchanges so far that got no answer within kAnswerWait.
std::uint64_t UnansweredExchanges();

}  // namespace pelmar
