/*
 * Serves virtual boxes through the HID backend interface. Each box is listed under paths of the
 * form sim:box<index>/<interface>, the index being its position in boxes_, with interface numbers
 * following the box's own interface order. Opening a path gives a SimulatedDevice that shares
 * ownership of the box. Writes to its vendor interface go to the box, and any answer is queued on
 * that handle with a ready time that Read waits for. The box's fault flags decide at each step
 * whether listing, opening, writing and reading succeed.
 */
#include "sim/virtual_box/simulated_hid_backend.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace pelmar::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kGenericDesktopPage = 0x0001;
constexpr std::uint16_t kMouseUsage = 0x0002;
constexpr std::uint16_t kKeyboardUsage = 0x0006;
constexpr std::uint16_t kVendorPage = 0xFF00;
constexpr std::uint16_t kVendorUsage = 0x0001;
constexpr char kPathPrefix[] = "sim:box";

struct InterfaceUsage {
  std::uint16_t page;
  std::uint16_t usage;
  const char* name;
};

// Keyboard and mouse get generic desktop usages; the vendor case leaves the switch and gets the
// vendor page.
InterfaceUsage UsageOf(BoxInterface i) {
  switch (i) {
    case BoxInterface::Keyboard:
      return {kGenericDesktopPage, kKeyboardUsage, "keyboard"};
    case BoxInterface::Mouse:
      return {kGenericDesktopPage, kMouseUsage, "mouse"};
    case BoxInterface::Vendor:
      break;
  }
  return {kVendorPage, kVendorUsage, "vendor"};
}

std::string PathOf(std::size_t box, BoxInterface i) {
  return kPathPrefix + std::to_string(box) + "/" + UsageOf(i).name;
}

// One open interface of a virtual box. Answers queue per handle, as input
// reports do for every opener of a hidraw node.
class SimulatedDevice final : public HidDevice {
 public:
  SimulatedDevice(std::shared_ptr<VirtualBox> box, BoxInterface kind) : box_(std::move(box)), kind_(kind) {}

  // Unplugged or empty writes fail; a short write reports one byte less and never reaches the box;
  // keyboard and mouse interfaces accept reports and drop them.
  int Write(std::span<const std::uint8_t> report) override {
    Faults& f = box_->faults();
    if (f.unplugged || report.empty()) return -1;
    if (f.short_write) return static_cast<int>(report.size()) - 1;
    if (kind_ != BoxInterface::Vendor) return static_cast<int>(report.size());
    // The box sees the report ID the host wrote, so a wrong one is noticed.
    auto answer = box_->ReceiveWire(report);
    // With silent set the box still acts on the report but the answer is dropped; otherwise the
    // answer becomes readable answer_delay after the write.
    if (answer && !f.silent) answers_.push_back({Clock::now() + f.answer_delay, *answer});
    return static_cast<int>(report.size());
  }

  // A negative timeout waits without limit. An answer due in 250 ms with a 100 ms timeout gives 0
  // after 100 ms and stays queued for the next Read. An answer longer than into is cut to fit, and
  // the count copied is returned.
  int Read(std::span<std::uint8_t> into, int timeout_ms) override {
    if (box_->faults().unplugged) return -1;
    const auto give_up = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    if (answers_.empty()) {
      // Nothing can arrive while the caller waits: only its own writes make answers.
      if (timeout_ms < 0) return -1;
      std::this_thread::sleep_until(give_up);
      return 0;
    }
    const Pending& next = answers_.front();
    if (timeout_ms >= 0 && next.ready > give_up) {
      std::this_thread::sleep_until(give_up);
      return 0;
    }
    std::this_thread::sleep_until(next.ready);
    const std::size_t n = std::min(into.size(), next.answer.size());
    std::copy_n(next.answer.begin(), n, into.begin());
    answers_.pop_front();
    return static_cast<int>(n);
  }

 private:
  struct Pending {
    Clock::time_point ready;
    BoxReport answer;
  };
  std::shared_ptr<VirtualBox> box_;  // an open handle keeps its box alive
  BoxInterface kind_;
  std::deque<Pending> answers_;
};

}  // namespace

VirtualBox& SimulatedHidBackend::AddBox(std::uint16_t vid, std::uint16_t pid, std::uint32_t rom_bytes,
                                        std::vector<BoxInterface> interfaces) {
  // Each box sits behind a shared pointer, so the returned reference stays valid when boxes_
  // grows.
  boxes_.push_back({std::make_shared<VirtualBox>(vid, pid, rom_bytes), std::move(interfaces)});
  return *boxes_.back().box;
}

std::vector<HidInterfaceInfo> SimulatedHidBackend::Enumerate(std::uint16_t vid, std::uint16_t pid) {
  std::vector<HidInterfaceInfo> out;
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    VirtualBox& box = *boxes_[b].box;
    if (box.faults().unplugged) continue;
    // A zero VID or PID matches any box.
    if ((vid != 0 && vid != box.vid()) || (pid != 0 && pid != box.pid())) continue;
    int number = 0;
    for (BoxInterface i : boxes_[b].interfaces) {
      const InterfaceUsage u = UsageOf(i);
      out.push_back({PathOf(b, i), box.vid(), box.pid(), u.page, u.usage, number++});
    }
  }
  return out;
}

std::unique_ptr<HidDevice> SimulatedHidBackend::OpenPath(const std::string& path) {
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    VirtualBox& box = *boxes_[b].box;
    for (BoxInterface i : boxes_[b].interfaces) {
      if (PathOf(b, i) != path) continue;
      const Faults& f = box.faults();
      // The path is still listed under its box, but these faults make opening fail.
      if (f.unplugged || f.refuse_open || f.not_allowed) return nullptr;
      return std::make_unique<SimulatedDevice>(boxes_[b].box, i);
    }
  }
  return nullptr;
}

VirtualBox* SimulatedHidBackend::BoxOf(const std::string& path) {
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    for (BoxInterface i : boxes_[b].interfaces) {
      if (PathOf(b, i) == path) return boxes_[b].box.get();
    }
  }
  return nullptr;
}

// True only for a plugged-in box whose not_allowed fault is set, so a caller can tell a refused
// permission from a missing device; BoxOf itself ignores faults.
bool SimulatedHidBackend::OpenNotAllowed(const std::string& path) {
  VirtualBox* box = BoxOf(path);
  return box != nullptr && !box->faults().unplugged && box->faults().not_allowed;
}

}  // namespace pelmar::sim
