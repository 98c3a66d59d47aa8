#include "boxlink/box_session.h"

#include <algorithm>
#include <array>

#include "boxlink/pacing.h"
#include "platform/device_access.h"

namespace pelmar {

namespace {

// Answers that came after their exchange had given up are thrown away before
// the next request, so every exchange reads its own answer; bounded so that
// a babbling device cannot keep us here.
constexpr int kMaxStaleAnswers = 16;

// The box is there but its node may not be opened: the text around the node.
constexpr std::string_view kNotAllowedBefore = " 找到了此设备，但当前用户无权打开 ";
constexpr std::string_view kNotAllowedAfter = "。\n";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void NotifyWritten(std::span<const std::uint8_t> report, int written) {
  auto& observer = BoxLink().observer;
  if (observer.written) observer.written(report, written);
}

void DiscardStaleAnswers(HidDevice& device) {
  std::array<std::uint8_t, kReportSize> scratch{};
  for (int i = 0; i < kMaxStaleAnswers && device.Read(scratch, 0) > 0; ++i) {
  }
}

}  // namespace

int OpenBox(std::uint16_t vid, std::uint16_t pid, std::string* node) {
  BoxSession& session = BoxLink().session;
  if (!session.lock) session.lock = std::make_unique<NamedLock>(kBoxLockName);
  if (node != nullptr) node->clear();

  HidBackend& backend = CurrentHidBackend();
  const auto list = backend.Enumerate(vid, pid);
  auto it = std::find_if(list.begin(), list.end(),
                         [](const HidInterfaceInfo& i) { return i.usage_page == kVendorUsagePage; });
  if (it == list.end()) return kBoxNotFound;
  if (node != nullptr) *node = it->path;

  // The old handle goes first: an interface that allows one opener at a
  // time may be the one we are about to open again.
  session.device.reset();
  session.device = backend.OpenPath(it->path);
  if (session.device) return kBoxOpened;
  return backend.OpenNotAllowed(it->path) ? kBoxNotAllowed : kBoxNotFound;
}

std::string ConnectFailureMessage(std::string_view vidpid, int open_result, std::string_view node) {
  std::string text(vidpid);
  if (open_result != kBoxNotAllowed) return text + std::string(kNoBoxMessage);
  return text + std::string(kNotAllowedBefore) + std::string(node) + std::string(kNotAllowedAfter) +
         std::string(kUdevRuleHowTo);
}

bool ParseVidPid(std::string_view text, std::uint16_t& vid, std::uint16_t& pid) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  vid = static_cast<std::uint16_t>(value >> 16);
  pid = static_cast<std::uint16_t>(value);
  return true;
}

bool VidPidFromText(std::string_view text, std::uint16_t& vid, std::uint16_t& pid) {
  return text.size() == kVidPidTextLength && ParseVidPid(text, vid, pid);
}

bool BoxConnected() { return BoxLink().session.device != nullptr; }

BoxSessionLock::BoxSessionLock() : lock_(BoxLink().session.lock.get()) {
  if (lock_ != nullptr) lock_->lock();
}

BoxSessionLock::~BoxSessionLock() {
  if (lock_ != nullptr) lock_->unlock();
}

int SendReport(const CommandBuffer& buffer) {
  HidDevice* device = BoxLink().session.device.get();
  if (device == nullptr) return -1;
  BoxSessionLock hold;
  const int written = device->Write(buffer);
  NotifyWritten(buffer, written);
  if (written != static_cast<int>(kReportSize)) return -1;
  PauseAtLeast(kLivePause);
  return 0;
}

bool ExchangeReport(std::span<const std::uint8_t, kReportSize> request, std::span<std::uint8_t, kAnswerSize> reply) {
  std::fill(reply.begin(), reply.end(), std::uint8_t{0});
  BoxLinkState& state = BoxLink();
  HidDevice* device = state.session.device.get();
  if (device == nullptr) return false;

  DiscardStaleAnswers(*device);
  NotifyWritten(request, device->Write(request));

  // Room for a whole report: a device that sends its report ID too must not
  // write past the 64-byte reply.
  std::array<std::uint8_t, kReportSize> incoming{};
  const int got = device->Read(incoming, static_cast<int>(kAnswerWait.count()));
  if (got <= 0) {
    ++state.unanswered_exchanges;
    if (state.observer.unanswered) state.observer.unanswered();
    return false;
  }
  std::copy_n(incoming.begin(), kAnswerSize, reply.begin());
  if (state.observer.answered) state.observer.answered(reply);
  return true;
}

void SetHidBackend(std::shared_ptr<HidBackend> backend) {
  BoxLinkState& state = BoxLink();
  state.session.device.reset();
  state.backend = std::move(backend);
}

HidBackend& CurrentHidBackend() {
  BoxLinkState& state = BoxLink();
  if (!state.backend) state.backend = MakeHidapiBackend();
  return *state.backend;
}

void SetReportObserver(ReportObserver observer) { BoxLink().observer = std::move(observer); }

std::uint64_t UnansweredExchanges() { return BoxLink().unanswered_exchanges; }

}  // namespace pelmar
