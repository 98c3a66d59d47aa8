/*
 * Chooses the GPIO implementation the program talks to, and provides one that records calls.
 * CurrentAdapterGpio returns whatever InstallAdapterGpio last stored, or else a built-in absent
 * adapter that refuses every call. The recorder logs each call under its mutex and hands out a
 * property filled with one fixed byte. It accepts configure and set calls only when they are given
 * that same property.
 */
#include "platform/adapter_gpio.h"

#include <atomic>

namespace pelmar {

namespace {

// No driver for the adapter on this platform: it is absent.
class AbsentAdapterGpio : public AdapterGpio {
 public:
  // Every call fails, so callers see no adapter until one is installed.
  bool ReadChipProperty(int, AdapterChipProperty&) override { return false; }
  bool ConfigureGpio(int, const AdapterChipProperty&, const AdapterGpioConfig&) override {
    return false;
  }
  bool SetGpio(int, const AdapterChipProperty&, std::uint32_t, std::uint32_t) override {
    return false;
  }
};

// The GPIO state of the process: the platform's implementation and the installed one.
struct AdapterGpioState {
  AbsentAdapterGpio absent;
  // Loaded and stored atomically, so threads may install and fetch at the same time; the pointer
  // is not owned, so the installed object must outlive its use.
  std::atomic<AdapterGpio*> installed{nullptr};
};

// A function-local static, built on first use.
AdapterGpioState& State() {
  static AdapterGpioState state;
  return state;
}

constexpr std::uint8_t kFakePropertyFill = 0x48;

}  // namespace

AdapterGpio& CurrentAdapterGpio() {
  AdapterGpioState& s = State();
  AdapterGpio* installed = s.installed.load();
  return installed != nullptr ? *installed : s.absent;
}

// Passing null goes back to the absent adapter.
void InstallAdapterGpio(AdapterGpio* gpio) { State().installed.store(gpio); }

AdapterChipProperty RecordingAdapterGpio::FakeProperty() {
  AdapterChipProperty p;
  p.bytes.fill(kFakePropertyFill);
  return p;
}

bool RecordingAdapterGpio::ReadChipProperty(int handle, AdapterChipProperty& out) {
  std::lock_guard lock(mutex_);
  records_.push_back({Call::kReadProperty, handle, {}, 0, 0});
  out = FakeProperty();
  return true;
}

bool RecordingAdapterGpio::ConfigureGpio(int handle, const AdapterChipProperty& property,
                                         const AdapterGpioConfig& config) {
  std::lock_guard lock(mutex_);
  records_.push_back({Call::kConfigure, handle, config, 0, 0});
  // True only for a property this recorder produced through ReadChipProperty.
  return property.bytes == FakeProperty().bytes;
}

bool RecordingAdapterGpio::SetGpio(int handle, const AdapterChipProperty& property,
                                   std::uint32_t line, std::uint32_t level) {
  std::lock_guard lock(mutex_);
  records_.push_back({Call::kSet, handle, {}, line, level});
  return property.bytes == FakeProperty().bytes;
}

std::vector<RecordingAdapterGpio::Record> RecordingAdapterGpio::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// The (line, level) pairs of the set calls, in call order; the other calls are skipped.
std::vector<std::pair<std::uint32_t, std::uint32_t>> RecordingAdapterGpio::LineSets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sets;
  for (const auto& r : records_) {
    if (r.call == Call::kSet) sets.emplace_back(r.line, r.level);
  }
  return sets;
}

void RecordingAdapterGpio::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace pelmar
