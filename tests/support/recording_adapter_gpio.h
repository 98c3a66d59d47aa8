// An AdapterGpio that records every call in order and answers as a present
// adapter would, for tests of the adapter's boot and lamp lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "isp/os/adapter_gpio.h"

namespace trelvi::os {

// Records every call in order and answers as a present adapter would.
class RecordingAdapterGpio : public AdapterGpio {
 public:
  enum class Call { kReadProperty, kConfigure, kSet };
  struct Record {
    Call call;
    int handle;
    AdapterGpioConfig config;  // kConfigure
    std::uint32_t line;        // kSet
    std::uint32_t level;       // kSet
  };

  bool ReadChipProperty(int handle, AdapterChipProperty& out) override;
  bool ConfigureGpio(int handle, const AdapterChipProperty& property,
                     const AdapterGpioConfig& config) override;
  bool SetGpio(int handle, const AdapterChipProperty& property, std::uint32_t line,
               std::uint32_t level) override;

  std::vector<Record> Records() const;
  // Only the kSet calls, as (line, level) pairs.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> LineSets() const;
  void Clear();
  // The property the fake reports; SetGpio/ConfigureGpio fail when handed another.
  static AdapterChipProperty FakeProperty();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace trelvi::os
