// trelvi-simulator --serial N --chip DEVICE -- PROGRAM [ARGS...]
//
// Runs PROGRAM beside N virtual bootloaders behind pseudo-terminals, with
// TRELVIISP_SERIAL_PORTS naming their ports, and exits with PROGRAM's
// status once it ends (the bootloaders live that long, for every process
// PROGRAM starts). DEVICE is a comma-separated list of key=value: series,
// type, flash (code flash bytes), data (data flash bytes), numbers in C
// notation, and uid (16 hex digits; device n gets it plus n).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_bootloader.h"

namespace {

constexpr int kUsageExit = 64;
constexpr int kCannotRunExit = 127;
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
  std::fprintf(stderr, "trelvi-simulator: %s\nusage: trelvi-simulator --serial N --chip DEVICE -- PROGRAM [ARGS...]\n",
               why);
  return kUsageExit;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long count = 0;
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
    } else if (a == "--chip") {
      if (!ParseDevice(argv[++i], device)) return Usage("bad --chip text");
    } else {
      return Usage("unknown option");
    }
  }
  if (i >= argc || count == 0) return Usage("no program, or no device");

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
  ::setenv(kSerialPortsVariable, paths.c_str(), 1);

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
