/*
 * Fakes the adapter's GPIO calls: each call appends a Record under the mutex, ReadChipProperty
 * hands out a property filled with one byte value, and ConfigureGpio and SetGpio succeed only when
 * handed that same property back, so a caller must read the property first. Records and LineSets
 * return copies taken under the lock, and Clear empties the log.
 */
#include "tests/support/recording_adapter_gpio.h"

namespace trelvi::os {

namespace {

constexpr std::uint8_t kFakePropertyFill = 0x48;

}  // namespace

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
  // Compares the whole byte arrays; the call is logged even when it fails.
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

}  // namespace trelvi::os
