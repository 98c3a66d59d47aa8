#include "isp/os/adapter_gpio.h"

#include <atomic>

namespace trelvi::os {

namespace {

// No driver for the adapter on this platform: it is absent.
class AbsentAdapterGpio : public AdapterGpio {
 public:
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
  std::atomic<AdapterGpio*> installed{nullptr};
};

AdapterGpioState& State() {
  static AdapterGpioState state;
  return state;
}

}  // namespace

AdapterGpio& CurrentAdapterGpio() {
  AdapterGpioState& s = State();
  AdapterGpio* installed = s.installed.load();
  return installed != nullptr ? *installed : s.absent;
}

void InstallAdapterGpio(AdapterGpio* gpio) { State().installed.store(gpio); }

}  // namespace trelvi::os
