/*
 * Builds the single-box simulated setup and its helpers. MakeSimulatedBox adds one box to a fresh
 * backend and copies the chosen faults onto it. When a log path is given, it also hooks every
 * received report into a log file. StoredWordsOf gives a reader over the box's store data, and
 * SimulatedBoxOptionsFromEnvironment fills options from two environment variables.
 */
#include "sim/virtual_box/simulated_box.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "boxlink/report_hex.h"
#include "platform/byte_order.h"

namespace pelmar::sim {

namespace {

constexpr char kLogVariable[] = "PELMAR_SIM_LOG";
constexpr char kFaultVariable[] = "PELMAR_SIM_FAULT";

// Appends lines to the report log; each line is flushed, so a program that is
// killed leaves whole lines behind.
class ReportLog {
 public:
  // When the file cannot be opened, file_ stays null and Write drops every line.
  explicit ReportLog(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}
  ~ReportLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;

  void Write(std::span<const std::uint8_t> report) {
    if (file_ == nullptr) return;
    const std::string line = ReportHex(report) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

 private:
  FILE* file_;
};

// Sets the named fault and returns true, or returns false for a name it does not know.
bool SetFault(Faults& f, std::string_view name) {
  if (name == "silent") return f.silent = true;
  if (name == "unplugged") return f.unplugged = true;
  if (name == "short-write") return f.short_write = true;
  if (name == "refuse-open") return f.refuse_open = true;
  if (name == "not-allowed") return f.not_allowed = true;
  return false;
}

}  // namespace

SimulatedBox MakeSimulatedBox(const SimulatedBoxOptions& options) {
  SimulatedBox sim;
  sim.backend = std::make_shared<SimulatedHidBackend>();
  sim.box = &sim.backend->AddBox(options.vid, options.pid, options.rom_bytes, options.interfaces);
  sim.box->faults() = options.faults;
  if (!options.log_path.empty()) {
    auto log = std::make_shared<ReportLog>(options.log_path);
    // The hook holds the log by shared pointer, so the file stays open as long as the box keeps
    // the hook.
    sim.box->SetReceiveHook([log](std::span<const std::uint8_t> report) { log->Write(report); });
  }
  return sim;
}

std::function<std::optional<std::vector<std::uint32_t>>(std::uint32_t, std::uint32_t)> StoredWordsOf(
    const SimulatedBox& simulated) {
  constexpr std::uint64_t kWordBytes = 4;
  // Capturing the backend keeps the box, which the backend owns, alive as long as the reader
  // exists.
  return [backend = simulated.backend, box = simulated.box](std::uint32_t address, std::uint32_t count)
             -> std::optional<std::vector<std::uint32_t>> {
    const auto data = box->Store().Data();
    // The sum is taken in 64 bits so it cannot wrap: in a 64 KiB store, address 0xFFFC with count
    // 1 fits and count 2 does not.
    if (std::uint64_t{address} + kWordBytes * count > data.size()) return std::nullopt;
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t i = 0; i < count; ++i) words[i] = get_u32le(data, address + kWordBytes * i);
    return words;
  };
}

SimulatedBoxOptions SimulatedBoxOptionsFromEnvironment(std::string* error) {
  SimulatedBoxOptions options;
  if (const char* log = std::getenv(kLogVariable)) options.log_path = log;
  if (const char* faults = std::getenv(kFaultVariable)) {
    std::string_view rest = faults;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      // Empty names, as from ",," or a trailing comma, are skipped; parsing goes on after an
      // unknown name, so the known faults are still set and error holds the last unknown one.
      if (!name.empty() && !SetFault(options.faults, name) && error != nullptr) {
        *error = std::string(kFaultVariable) + ": unknown fault '" + std::string(name) + "'";
      }
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return options;
}

}  // namespace pelmar::sim
