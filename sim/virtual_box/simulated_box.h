// The one place that builds a simulated HID backend with one virtual box:
// used by the programs' --simulate mode and by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_box/simulated_hid_backend.h"
#include "sim/virtual_box/virtual_box.h"

namespace pelmar::sim {

inline constexpr std::uint16_t kSimulatedVid = 0x6688;
inline constexpr std::uint16_t kSimulatedPid = 0x2021;
inline constexpr std::uint32_t kSimulatedRomBytes = 64 * 1024;

struct SimulatedBoxOptions {
  std::uint16_t vid = kSimulatedVid;
  std::uint16_t pid = kSimulatedPid;
  std::uint32_t rom_bytes = kSimulatedRomBytes;
  std::vector<BoxInterface> interfaces = kDefaultInterfaceOrder;
  Faults faults;
  // When set, every report the box receives is appended to this file as one
  // line of hex bytes (report ID first), as ReportHex writes them.
  std::string log_path;
};

struct SimulatedBox {
  std::shared_ptr<SimulatedHidBackend> backend;
  VirtualBox* box = nullptr;  // owned by the backend
};

// A backend holding one virtual box built from `options`.
SimulatedBox MakeSimulatedBox(const SimulatedBoxOptions& options = {});

// Reads words (32-bit little-endian) from the box's store by store address,
// straight from its memory: the box has no command that sends them. Nothing
// when the range does not lie in the store.
std::function<std::optional<std::vector<std::uint32_t>>(std::uint32_t address, std::uint32_t count)> StoredWordsOf(
    const SimulatedBox& simulated);

// Default options, changed by the environment: PELMAR_SIM_LOG names the
// report log; PELMAR_SIM_FAULT lists faults separated by commas (silent,
// unplugged, short-write, refuse-open, not-allowed). An unknown fault name is an error
// (returned in `error`, options unchanged by it).
SimulatedBoxOptions SimulatedBoxOptionsFromEnvironment(std::string* error = nullptr);

}  // namespace pelmar::sim
