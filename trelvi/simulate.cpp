#include "simulate.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exit_status.h"

#ifndef TRELVI_INSTALLED_SIMULATOR_DIR
#error "the build names where the simulators are installed (TRELVI_INSTALLED_SIMULATOR_DIR)"
#endif

namespace trelvi::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsbDriverVariable = "TRELVIISP_USB_DRIVER";
constexpr const char* kVirtualUsbVariable = "TRELVIISP_VIRTUAL_USB";
// Set for the trelvi that the helper starts, so it does not start another.
constexpr const char* kInsideSimulatorVariable = "TRELVI_INSIDE_SIMULATOR";
constexpr const char* kPluginName = "libtrelvi_virtual_bootloader.so";
constexpr const char* kHelperName = "trelvi-simulator";
// The private network holds loopback only.
constexpr const char* kPrivateNetworkAddress = "127.0.0.1";
// Series 1 types the library folds when it stores them.
constexpr std::uint8_t kSeries1 = 1;
constexpr std::uint8_t kFoldedFrom63 = 0x63, kFoldedTo42 = 0x42, kFoldedFrom61 = 0x61, kFoldedTo46 = 0x46;

fs::path ProgramDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

fs::path FindBeside(const char* name) {
  const fs::path dir = ProgramDir();
  std::error_code ec;
  for (const fs::path& candidate : {dir / name, dir / TRELVI_INSTALLED_SIMULATOR_DIR / name}) {
    if (fs::exists(candidate, ec)) return candidate;
  }
  return {};
}

// The chip as the virtual bootloader must report it for the library's
// listing to keep it: the series code and type the library stores.
std::string ChipDescription(const ChipSelector& selector) {
  const CatalogChip* chip = ChipSelectedBy(selector);
  std::uint8_t type = selector.type;
  if (selector.series == kSeries1 && type == kFoldedFrom63) type = kFoldedTo42;
  if (selector.series == kSeries1 && type == kFoldedFrom61) type = kFoldedTo46;
  char text[96];
  std::snprintf(text, sizeof text, "series=0x%02X,type=0x%02X,flash=0x%X,data=0x%X",
                SeriesCodeOfNumber(selector.series), type, chip != nullptr ? chip->code_flash : 0,
                chip != nullptr ? chip->data_flash : 0);
  return text;
}

// Device n's UID: 5A 3C, the series code and type, then n.
std::string UidOf(const ChipSelector& selector, unsigned n) {
  char text[24];
  std::snprintf(text, sizeof text, "5A3C%02X%02X%08X", SeriesCodeOfNumber(selector.series), selector.type, n + 1);
  return text;
}

std::optional<int> SimulateUsb(const Invocation& call) {
  fs::path plugin = FindBeside(kPluginName);
  if (plugin.empty()) {
    std::fprintf(stderr, "trelvi: the virtual bootloader %s is missing beside trelvi\n", kPluginName);
    // Named all the same, so a simulated run never reaches real devices.
    plugin = ProgramDir() / kPluginName;
  }
  ::setenv(kUsbDriverVariable, plugin.c_str(), 0);
  const ChipSelector chip = *call.options.chip;
  std::string devices;
  for (unsigned n = 0; n < call.options.simulate; ++n) {
    devices += (n == 0 ? "" : ";") + ChipDescription(chip) + ",uid=" + UidOf(chip, n);
  }
  ::setenv(kVirtualUsbVariable, devices.c_str(), 0);
  return std::nullopt;
}

// Runs trelvi again under the helper, which holds the pseudo-terminals or
// the private network; `devices` are the helper's options saying which.
std::optional<int> RunUnderHelper(const Invocation& call, std::vector<std::string> devices) {
  const fs::path helper = FindBeside(kHelperName);
  if (helper.empty()) {
    std::fprintf(stderr, "trelvi: %s is missing beside trelvi: no simulation\n", kHelperName);
    return kExitNoDevice;
  }
  std::vector<std::string> args = {helper.string()};
  args.insert(args.end(), devices.begin(), devices.end());
  args.push_back("--");
  args.push_back((ProgramDir() / "trelvi").string());
  args.insert(args.end(), call.argv.begin(), call.argv.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv(kInsideSimulatorVariable, "1", 1);
  std::fflush(nullptr);
  ::execv(helper.c_str(), argv.data());
  std::perror("trelvi: cannot start the simulation");
  return kExitNoDevice;
}

std::vector<std::string> ChipOptions(const ChipSelector& chip) {
  return {"--chip", ChipDescription(chip) + ",uid=" + UidOf(chip, 0)};
}

std::optional<int> SimulateSerial(const Invocation& call) {
  if (!call.options.serial_port.empty()) {
    std::fputs("trelvi: --simulate makes its own ports; the PORT given is not used\n", stderr);
  }
  std::vector<std::string> devices = {"--serial", std::to_string(call.options.simulate)};
  for (std::string& o : ChipOptions(*call.options.chip)) devices.push_back(std::move(o));
  return RunUnderHelper(call, devices);
}

// The network bootloaders, or the modules, live in a network namespace of
// their own that the helper makes (trelvi runs in it too), so nothing is
// ever sent beyond it; its only address is the loopback's.
std::optional<int> SimulateNetwork(const Invocation& call) {
  std::vector<std::string> devices;
  if (IsModuleCommand(*call.command)) {
    devices = {"--modules", std::to_string(call.options.simulate), "--module-port",
               std::to_string(call.options.module_remote_port)};
  } else {
    devices = {"--net", std::to_string(call.options.simulate)};
    for (std::string& o : ChipOptions(*call.options.chip)) devices.push_back(std::move(o));
  }
  return RunUnderHelper(call, devices);
}

}  // namespace

std::optional<int> StartSimulation(Invocation& call) {
  if (call.options.simulate == 0 || call.options.worker_index) return std::nullopt;
  const bool modules = IsModuleCommand(*call.command);
  if (!modules && !call.options.chip) return std::nullopt;
  if (modules) call.options.interface = Interface::kNetwork;
  if (std::getenv(kInsideSimulatorVariable) != nullptr) {
    // Run by the helper: its ports, not the one the command line names,
    // and the private network's only address.
    call.options.serial_port.clear();
    if (call.options.interface == Interface::kNetwork) {
      if (!call.options.net_address.empty() && call.options.net_address != kPrivateNetworkAddress) {
        std::fprintf(stderr, "trelvi: the simulated network's address is %s; %s is not used\n",
                     kPrivateNetworkAddress, call.options.net_address.c_str());
      }
      call.options.net_address = kPrivateNetworkAddress;
    }
    return std::nullopt;
  }
  switch (call.options.interface) {
    case Interface::kUsb: return SimulateUsb(call);
    case Interface::kSerial: return SimulateSerial(call);
    case Interface::kNetwork: return SimulateNetwork(call);
  }
  return std::nullopt;
}

}  // namespace trelvi::cli
