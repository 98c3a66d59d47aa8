// trelvi-simulator --serial N --chip DEVICE -- PROGRAM [ARGS...]
// trelvi-simulator --net N --chip DEVICE -- PROGRAM [ARGS...]
// trelvi-simulator --modules N --module-port PORT -- PROGRAM [ARGS...]
//
// Runs PROGRAM beside virtual devices and exits with PROGRAM's status once
// it ends (the devices live that long, for every process PROGRAM starts):
// --serial: N virtual bootloaders behind pseudo-terminals, with
// TRELVIISP_SERIAL_PORTS naming their ports; --net: N virtual network
// bootloaders (hardware address 02:00:5E:10:00:n+1); --modules: N virtual
// serial-to-Ethernet modules taking requests on PORT (hardware address
// 02:00:5E:20:00:n+1). For the last two this process and PROGRAM move into
// a network namespace of their own holding only loopback (127.0.0.1), so
// nothing is sent outside it; where none can be made it exits 2 without
// running PROGRAM. DEVICE is a comma-separated list of key=value: series,
// type, flash (code flash bytes), data (data flash bytes), numbers in C
// notation, and uid (16 hex digits; device n gets it plus n).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/private_network/private_network.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_bootloader.h"
#include "sim/virtual_bootloader/virtual_network.h"
#include "sim/virtual_network_module/virtual_module_network.h"

namespace {

constexpr int kUsageExit = 64;
constexpr int kCannotRunExit = 127;
constexpr int kNoNetworkExit = 2;  // trelvi's "no device"
constexpr unsigned long kMaxPort = 65535;
constexpr std::uint8_t kNetDeviceAddressTag = 0x10;
constexpr std::uint8_t kModuleAddressTag = 0x20;
constexpr int kSignalExitBase = 128;
constexpr unsigned long kMaxDevices = 16;
constexpr const char* kSerialPortsVariable = "TRELVIISP_SERIAL_PORTS";

struct Device {
  pelmar::sim::VirtualChip chip;
  pelmar::sim::ChipUid uid{0x5A, 0x3C, 0x14, 0x3F, 0x11, 0x22, 0x33, 0x44};
};

bool Number(const std::string& text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

bool ParseDevice(const std::string& text, Device& d) {
  std::stringstream fields(text);
  std::string field;
  while (std::getline(fields, field, ',')) {
    const auto eq = field.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    unsigned long v = 0;
    if (key == "uid") {
      if (value.size() != 2 * d.uid.size()) return false;
      for (std::size_t i = 0; i < d.uid.size(); ++i) {
        if (!Number("0x" + value.substr(2 * i, 2), 0xFF, v)) return false;
        d.uid[i] = static_cast<std::uint8_t>(v);
      }
    } else if (key == "series" && Number(value, 0xFF, v)) {
      d.chip.series = static_cast<std::uint8_t>(v);
    } else if (key == "type" && Number(value, 0xFF, v)) {
      d.chip.type = static_cast<std::uint8_t>(v);
    } else if (key == "flash" && Number(value, 0xFFFFFFFF, v)) {
      d.chip.code_flash_size = static_cast<std::uint32_t>(v);
    } else if (key == "data" && Number(value, 0xFFFFFFFF, v)) {
      d.chip.data_flash_size = static_cast<std::uint32_t>(v);
    } else {
      return false;
    }
  }
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "trelvi-simulator: %s\nusage: trelvi-simulator {--serial N | --net N} --chip DEVICE -- PROGRAM "
               "[ARGS...]\n       trelvi-simulator --modules N --module-port PORT -- PROGRAM [ARGS...]\n",
               why);
  return kUsageExit;
}

// 02:00:5E:tag:00:n+1, locally administered.
std::array<std::uint8_t, 6> SimulatedAddress(std::uint8_t tag, unsigned long n) {
  return {0x02, 0x00, 0x5E, tag, 0x00, static_cast<std::uint8_t>(n + 1)};
}

// Module n's configuration block: bytes counting up from n, so blocks
// differ and a read shows which module answered.
pelmar::sim::VirtualModuleConfig ModuleConfig(unsigned long n) {
  pelmar::sim::VirtualModuleConfig config;
  config.address = SimulatedAddress(kModuleAddressTag, n);
  for (std::size_t i = 0; i < config.block.size(); ++i) config.block[i] = static_cast<std::uint8_t>(i + n);
  config.info_word = static_cast<std::uint32_t>(0x0100 + n);
  config.info_text = "virtual module " + std::to_string(n + 1);
  config.info_byte = static_cast<std::uint8_t>(n + 1);
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long count = 0, net_count = 0, module_count = 0, module_port = 0;
  Device device;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 == argc) return Usage("an option without its value");
    if (a == "--serial") {
      if (!Number(argv[++i], kMaxDevices, count) || count == 0) return Usage("--serial takes 1-16");
    } else if (a == "--net") {
      if (!Number(argv[++i], kMaxDevices, net_count) || net_count == 0) return Usage("--net takes 1-16");
    } else if (a == "--modules") {
      if (!Number(argv[++i], kMaxDevices, module_count) || module_count == 0) return Usage("--modules takes 1-16");
    } else if (a == "--module-port") {
      if (!Number(argv[++i], kMaxPort, module_port) || module_port == 0) return Usage("--module-port takes 1-65535");
    } else if (a == "--chip") {
      if (!ParseDevice(argv[++i], device)) return Usage("bad --chip text");
    } else {
      return Usage("unknown option");
    }
  }
  if (i >= argc || count + net_count + module_count == 0) return Usage("no program, or no device");
  if (module_count != 0 && module_port == 0) return Usage("--modules needs --module-port");

  // The namespace first: it cannot be entered once a thread runs.
  std::unique_ptr<pelmar::sim::VirtualNetwork> network;
  std::unique_ptr<pelmar::sim::VirtualModuleNetwork> modules;
  if (net_count + module_count != 0) {
    std::string why;
    if (!pelmar::sim::EnterPrivateNetwork(why)) {
      std::fprintf(stderr,
                   "trelvi-simulator: no private network namespace can be made here (%s); the network is "
                   "simulated only inside one\n",
                   why.c_str());
      return kNoNetworkExit;
    }
  }
  if (net_count != 0) {
    network = std::make_unique<pelmar::sim::VirtualNetwork>();
    for (unsigned long n = 0; n < net_count; ++n) {
      auto bootloader = std::make_shared<pelmar::sim::VirtualBootloader>(device.chip);
      pelmar::sim::ChipUid uid = device.uid;
      uid.back() = static_cast<std::uint8_t>(uid.back() + n);
      bootloader->SetUid(uid);
      network->AddDevice(SimulatedAddress(kNetDeviceAddressTag, n), bootloader);
    }
    if (std::string why; !network->Start(&why)) {
      std::fprintf(stderr, "trelvi-simulator: the virtual network does not start: %s\n", why.c_str());
      return kNoNetworkExit;
    }
  }
  if (module_count != 0) {
    modules = std::make_unique<pelmar::sim::VirtualModuleNetwork>(static_cast<std::uint16_t>(module_port));
    for (unsigned long n = 0; n < module_count; ++n) modules->AddModule(ModuleConfig(n));
    if (std::string why; !modules->Start(&why)) {
      std::fprintf(stderr, "trelvi-simulator: the virtual modules do not start: %s\n", why.c_str());
      return kNoNetworkExit;
    }
  }

  std::vector<std::unique_ptr<pelmar::sim::PtyBootloader>> ports;
  std::string paths;
  for (unsigned long n = 0; n < count; ++n) {
    auto bootloader = std::make_shared<pelmar::sim::VirtualBootloader>(device.chip);
    pelmar::sim::ChipUid uid = device.uid;
    uid.back() = static_cast<std::uint8_t>(uid.back() + n);
    bootloader->SetUid(uid);
    ports.push_back(std::make_unique<pelmar::sim::PtyBootloader>(bootloader));
    if (!ports.back()->Ok()) {
      std::perror("trelvi-simulator: no pseudo-terminal");
      return kCannotRunExit;
    }
    paths += (n == 0 ? "" : ":") + ports.back()->Path();
  }
  if (count != 0) ::setenv(kSerialPortsVariable, paths.c_str(), 1);

  // Ctrl-C reaches the program from the terminal; this process waits for it.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(argv[i], argv + i);
    std::perror("trelvi-simulator: cannot run the program");
    _exit(kCannotRunExit);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kCannotRunExit;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kSignalExitBase + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
