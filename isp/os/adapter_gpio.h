// The GPIO lines of a multi-port serial adapter, reached through one of its
// open ports: read the adapter's chip property, configure the lines, set a
// line to a level. Linux offers no driver for it, so the platform's own
// implementation reports the adapter as absent (every call fails); tests
// install a recording double (tests/support/recording_adapter_gpio.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trelvi::os {

inline constexpr std::size_t kAdapterPropertySize = 64;
inline constexpr std::size_t kAdapterConfigArgs = 8;

// The adapter's description of itself; opaque to the library, handed back
// to every GPIO call.
struct AdapterChipProperty {
  std::array<std::uint8_t, kAdapterPropertySize> bytes{};
};

// The configuration arguments (direction and level pairs, adapter-defined).
using AdapterGpioConfig = std::array<std::int32_t, kAdapterConfigArgs>;

class AdapterGpio {
 public:
  virtual ~AdapterGpio() = default;
  // Reads the chip property of the adapter behind the open port `handle`.
  virtual bool ReadChipProperty(int handle, AdapterChipProperty& out) = 0;
  // Configures the adapter's GPIO lines.
  virtual bool ConfigureGpio(int handle, const AdapterChipProperty& property,
                             const AdapterGpioConfig& config) = 0;
  // Sets GPIO line `line` to `level`.
  virtual bool SetGpio(int handle, const AdapterChipProperty& property, std::uint32_t line,
                       std::uint32_t level) = 0;
};

// The adapter GPIO in use: the installed one, else the platform's.
AdapterGpio& CurrentAdapterGpio();
// Routes every GPIO call to `gpio`; null restores the platform's. The caller
// keeps `gpio` alive while installed.
void InstallAdapterGpio(AdapterGpio* gpio);

}  // namespace trelvi::os
