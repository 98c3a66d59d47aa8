/*
 * Lists the serial device paths to offer: the colon-separated list from the environment variable
 * when it is set, otherwise a scan of a sysfs-style tty directory. The scan keeps entries that
 * have a device link, skips UART slots whose type file reads the unknown value, and requires a
 * node of the same name in the device directory. It then sorts the names by text prefix and
 * trailing number and joins each to the device directory.
 */
#include "isp/os/serial_discovery.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace trelvi::os {

namespace {

namespace fs = std::filesystem;

constexpr char kPathSeparator = ':';
constexpr const char* kUnknownUartType = "0";  // a UART slot with no port behind it

// Name split into its text and its trailing number, for the natural order.
std::tuple<std::string, unsigned long, std::string> SortKey(const std::string& name) {
  // Walks back over the trailing digits, e.g. "ttyS10" stops at 4 and keys as ("ttyS", 10,
  // "ttyS10"), so ttyS2 comes before ttyS10 because 2 < 10.
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  // A name without trailing digits keys on itself with number 0; the full name as the last element
  // breaks ties such as "ttyS01" and "ttyS1", which share ("ttyS", 1).
  if (digits == name.size()) return {name, 0, name};
  return {name.substr(0, digits), std::strtoul(name.c_str() + digits, nullptr, 10), name};
}

// A missing or unreadable type file counts as a known type, so the entry is kept.
bool HasUnknownUartType(const fs::path& entry) {
  std::ifstream type(entry / "type");
  std::string value;
  return type && std::getline(type, value) && value == kUnknownUartType;
}

}  // namespace

std::vector<std::string> DiscoverSerialPorts(const std::string& sys_class_tty,
                                             const std::string& dev_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error-code overload, a missing or unreadable directory gives an empty loop and so an
  // empty result instead of an exception.
  for (const auto& entry : fs::directory_iterator(sys_class_tty, ec)) {
    const fs::path path = entry.path();
    if (!fs::exists(path / "device", ec)) continue;  // virtual terminals, ptys, console
    if (HasUnknownUartType(path)) continue;
    const std::string name = path.filename().string();
    if (!fs::exists(fs::path(dev_dir) / name, ec)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back((fs::path(dev_dir) / name).string());
  return paths;
}

std::vector<std::string> ListSerialPorts() {
  const char* listed = std::getenv(kSerialPortsVariable);
  // Only an unset variable falls back to discovery; a set but empty one yields no ports.
  if (listed == nullptr) return DiscoverSerialPorts("/sys/class/tty", "/dev");
  std::vector<std::string> paths;
  std::stringstream in{std::string(listed)};
  std::string path;
  // Pieces left empty by "a::b" or a trailing colon are skipped; the listed paths are not checked
  // for existence.
  while (std::getline(in, path, kPathSeparator)) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

}  // namespace trelvi::os
