// Resource limits: the largest inputs each subsystem takes, run at a quarter
// of their size and at their whole size, each run in a child process of its
// own so that its peak resident size is its own. Prints, per case, the
// work's time at both sizes, their ratio (about 4 for work that grows with
// its input, about 16 for a quadratic step) and the peak resident size of
// each child beside that of a child that does nothing. Exits non-zero when a
// run fails or a ratio reaches kQuadraticRatio.
//
//   limits_bench                 every case (the network case needs a private
//                                network namespace: run it through pelmar-netns-run)
//   limits_bench CASE SIZE       one run in this process (what the children do)
#include <arpa/inet.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boxlink/box_session.h"
#include "scripts/script_compiler.h"
#include "scripts/script_store.h"
#include "scripts/script_text.h"
#include "sim/private_network/private_network.h"
#include "sim/virtual_bootloader/virtual_network.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "sim/virtual_box/simulated_box.h"
#include "trelviisp/isp_api.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A ratio of 4x time over 1x time at or above this is taken for a quadratic
// step (linear work gives about 4, quadratic about 16).
constexpr double kQuadraticRatio = 10.0;
// Each child is started this many times and the best time kept: the
// machine is shared.
constexpr int kRepeats = 3;

// ---- The work of one run, in the child --------------------------------------

// Says on stderr which step of a run failed.
bool Step(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "limits_bench: %s failed\n", what);
  return ok;
}

// A script of `lines` lines, two kinds of line taking turns, as the editor holds it.
std::string EditorScript(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += i % 2 == 0 ? "move(" + std::to_string(i % 100) + ",-3)\n" : "delay(10,20)\n";
  }
  return text;
}

pelmar::sim::VirtualBox* ConnectBox(std::uint32_t rom_bytes) {
  pelmar::ResetBoxLink();
  pelmar::ResetScriptStore();
  pelmar::sim::SimulatedBoxOptions options;
  options.rom_bytes = rom_bytes;
  auto sim = pelmar::sim::MakeSimulatedBox(options);
  pelmar::SetHidBackend(sim.backend);
  if (pelmar::OpenBox(pelmar::sim::kSimulatedVid, pelmar::sim::kSimulatedPid) != pelmar::kBoxOpened) return nullptr;
  return sim.box;
}

constexpr std::uint32_t kCombos = 0x00040F07;

// What a run prepares (its input, its simulator) and then times: the work,
// which may be repeated and answers whether it came out right.
using Work = std::function<bool()>;

// A script of `lines` lines: editor text to script bytes, compiled,
// downloaded into a store with room for it, read out and back to editor text.
Work ScriptRun(std::size_t lines) {
  pelmar::sim::VirtualBox* box = ConnectBox(static_cast<std::uint32_t>(2 * lines * sizeof(pelmar::ScriptWord)));
  if (!Step(box != nullptr, "connect")) return {};
  return [editor = EditorScript(lines), lines] {
    if (!Step(pelmar::EraseStore() == 0, "erase")) return false;
    const std::string script = pelmar::EditorTextToScript(editor);
    if (!Step(pelmar::CompileScript(script).result == static_cast<int>(lines), "compile")) return false;
    if (!Step(pelmar::DownloadScript("limits", 1, 1, 0, kCombos, script) == pelmar::kDownloadOk, "download")) {
      return false;
    }
    bool answered = false;
    const std::string read_out = pelmar::ScriptToEditorText(pelmar::ShowStoreInfo(&answered));
    return Step(answered && !read_out.empty(), "read-out");
  };
}

// A store of `rom_bytes`, nearly filled by five scripts, then read out.
Work StoreRun(std::size_t rom_bytes) {
  if (!Step(ConnectBox(static_cast<std::uint32_t>(rom_bytes)) != nullptr, "connect")) return {};
  // One line is one word; every group leaves a little room.
  const std::size_t lines = rom_bytes / sizeof(pelmar::ScriptWord) / 5 - 64;
  return [script = pelmar::EditorTextToScript(EditorScript(lines))] {
    if (!Step(pelmar::EraseStore() == 0, "erase")) return false;
    for (int group = 1; group <= 5; ++group) {
      if (!Step(pelmar::DownloadScript("g" + std::to_string(group), group, 1, 0, kCombos, script) ==
                    pelmar::kDownloadOk,
                "download")) {
        return false;
      }
    }
    bool answered = false;
    const std::string read_out = pelmar::ShowStoreInfo(&answered);
    return Step(answered && !read_out.empty(), "read-out");
  };
}

IspOptions Options(std::uint32_t interface_type) {
  IspOptions options{};
  options.InterfaceType = interface_type;
  options.ChipSeries = 4;
  options.ChipType = 0x3F;
  options.NetLocalAddress = htonl(INADDR_LOOPBACK);
  return options;
}

const pelmar::sim::VirtualChip kChip = {0x14, 0x3F, 0x10000, 0};

// One enumeration that must find `devices`.
bool EnumerateAll(std::size_t devices) {
  std::vector<IspDeviceEntry> records(32);
  std::uint8_t series = 0, type = 0;
  std::uint32_t zero = 0;
  const int32_t found = Trelvi_EnumDevices(records.data(), 32, &series, &type, &zero);
  if (found != static_cast<int32_t>(devices)) std::fprintf(stderr, "limits_bench: %d devices found\n", found);
  return found == static_cast<int32_t>(devices);
}

// `devices` bootloaders on the virtual USB bus, all found by one enumeration.
Work UsbRun(std::size_t devices) {
  auto& bus = pelmar::sim::VirtualUsbBus::Instance();
  bus.Reset();
  for (std::size_t i = 0; i < devices; ++i) bus.Plug(pelmar::sim::VirtualUsbDeviceConfig{kChip});
  const IspOptions options = Options(TRELVI_INTERFACE_USB);
  if (!Step(Trelvi_SetIspOption(&options) == 1, "options")) return {};
  return [devices] { return EnumerateAll(devices); };
}

// `devices` network bootloaders answering one discovery.
Work DiscoveryRun(std::size_t devices) {
  auto net = std::make_shared<pelmar::sim::VirtualNetwork>();
  for (std::size_t i = 0; i < devices; ++i) {
    net->AddDevice({0x02, 0x00, 0x5E, 0x10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, kChip);
  }
  std::string why;
  if (!net->Start(&why)) {
    std::fprintf(stderr, "limits_bench: %s\n", why.c_str());
    return {};
  }
  const IspOptions options = Options(TRELVI_INTERFACE_NETWORK);
  if (!Step(Trelvi_SetIspOption(&options) == 1, "options")) return {};
  return [net, devices] { return EnumerateAll(devices); };
}

Work Idle(std::size_t) {
  return [] { return true; };
}

struct Case {
  const char* name;
  const char* unit;
  std::size_t whole;  // the limit; the small run takes a quarter of it
  Work (*prepare)(std::size_t size);
  int repeats;  // of the work within one child; the best time counts
  bool needs_network;
  bool in_hex_program;  // run by the HEX program instead of this one
};

const Case kCases[] = {
    {"idle", "", 0, Idle, 1, false, false},
    {"script", "lines", pelmar::kScriptWordCapacity, ScriptRun, 5, false, false},
    {"store", "bytes", 64 * 1024, StoreRun, 5, false, false},
    {"hex", "image bytes", 512 * 1024, nullptr, 5, false, true},
    {"usb", "devices", 32, UsbRun, 5, false, false},
    {"discovery", "devices", 32, DiscoveryRun, 1, true, false},
};

const Case* FindCase(const char* name) {
  for (const Case& c : kCases) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

// ---- The parent ---------------------------------------------------------------

struct Measured {
  bool ok = false;
  double seconds = 0;  // the work alone, as the child timed it
  long peak_kb = 0;    // the child's peak resident size
};

// Runs `program CASE SIZE` as a child; its output is the work's seconds.
Measured RunChild(const char* program, const Case& c, std::size_t size) {
  Measured m;
  int out[2];
  if (pipe(out) != 0) return m;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string size_text = std::to_string(size);
  std::string name = c.name;
  char* argv[] = {const_cast<char*>(program), name.data(), const_cast<char*>(size_text.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (spawned != 0) return m;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.seconds = std::strtod(text.c_str(), nullptr);
  m.peak_kb = usage.ru_maxrss;
  return m;
}

Measured Best(const char* program, const Case& c, std::size_t size) {
  Measured best;
  for (int i = 0; i < kRepeats; ++i) {
    const Measured m = RunChild(program, c, size);
    if (!m.ok) return m;
    if (i == 0 || m.seconds < best.seconds) best.seconds = m.seconds;
    best.peak_kb = std::max(best.peak_kb, m.peak_kb);
    best.ok = true;
  }
  return best;
}

int RunAll(const char* self) {
  int status = 0;
  const Measured idle = Best(self, kCases[0], 0);
  std::printf("peak resident size of a child that does nothing: %ld KB\n\n", idle.peak_kb);
  std::printf("%-10s %-12s %10s %10s %8s %12s %12s\n", "case", "unit", "1x", "4x", "4x/1x", "peak 1x KB",
              "peak 4x KB");
  for (const Case& c : kCases) {
    if (c.whole == 0) continue;
    if (c.needs_network && !pelmar::sim::PrivateNetworkProblem().empty()) {
      std::printf("%-10s skipped: %s\n", c.name, pelmar::sim::PrivateNetworkProblem().c_str());
      continue;
    }
    const char* program = c.in_hex_program ? LIMITS_HEX_PROGRAM : self;
    const Measured small = Best(program, c, c.whole / 4);
    const Measured whole = Best(program, c, c.whole);
    if (!small.ok || !whole.ok) {
      std::printf("%-10s FAILED\n", c.name);
      status = 1;
      continue;
    }
    const double ratio = whole.seconds / std::max(small.seconds, 1e-9);
    std::printf("%-10s %-12s %9.4fs %9.4fs %8.2f %12ld %12ld  (%zu and %zu)\n", c.name, c.unit, small.seconds,
                whole.seconds, ratio, small.peak_kb, whole.peak_kb, c.whole / 4, c.whole);
    if (ratio >= kQuadraticRatio) {
      std::printf("%-10s the time grows faster than its input\n", c.name);
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Every USB call of the library goes to the virtual bus.
  setenv("TRELVIISP_USB_DRIVER", VIRTUAL_USB_PLUGIN, 1);
  if (argc == 1) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
    return RunAll(self);
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: limits_bench [CASE SIZE]\n");
    return 2;
  }
  const Case* c = FindCase(argv[1]);
  if (c == nullptr || c->prepare == nullptr) {
    std::fprintf(stderr, "limits_bench: no case %s\n", argv[1]);
    return 2;
  }
  const Work work = c->prepare(std::strtoull(argv[2], nullptr, 10));
  if (!work) return 1;
  double best = 0;
  for (int i = 0; i < c->repeats; ++i) {
    const auto start = Clock::now();
    if (!work()) return 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (i == 0 || seconds < best) best = seconds;
  }
  std::printf("%.6f\n", best);
  return 0;
}
