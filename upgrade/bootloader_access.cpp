/*
 * Finds a USB bootloader whose usbfs node this process may not open. DeniedBootloaderNode reads
 * each sysfs device's product id, bus number and device number through Attribute, and builds the
 * usbfs path from bus and device. It returns the first such path for which OpenNotAllowed holds,
 * or an empty string.
 */
#include "upgrade/bootloader_access.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "isp/os/usb_layer.h"
#include "platform/device_access.h"

namespace pelmar {

namespace {

namespace fs = std::filesystem;

constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
constexpr long kMaxNumber = 999;  // usbfs names buses and addresses with three digits

// A sysfs attribute read as a number; -1 when missing or not a number.
long Attribute(const fs::path& device, const char* name, int base) {
  std::ifstream in(device / name);
  std::string text;
  // Reads the first whitespace-separated token, so a trailing newline is skipped. Any text strtol
  // does not wholly consume, such as "12ab" in decimal, gives -1.
  if (!(in >> text) || text.empty()) return -1;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  return *end == '\0' ? value : -1;
}

}  // namespace

std::string DeniedBootloaderNode(const fs::path& sysfs_devices, const fs::path& usbfs) {
  std::error_code error;
  std::vector<fs::path> devices;
  // With the error_code form, a missing sysfs directory yields no entries and so an empty answer.
  for (const fs::directory_entry& entry : fs::directory_iterator(sysfs_devices, error)) devices.push_back(entry.path());
  std::sort(devices.begin(), devices.end());  // the same answer on every poll
  for (const fs::path& device : devices) {
    const long product = Attribute(device, "idProduct", kHexBase);
    if (std::find(trelvi::os::kBootloaderProductIds.begin(), trelvi::os::kBootloaderProductIds.end(), product) ==
        trelvi::os::kBootloaderProductIds.end()) {
      continue;
    }
    const long bus = Attribute(device, "busnum", kDecimalBase);
    const long address = Attribute(device, "devnum", kDecimalBase);
    if (bus < 0 || address < 0 || bus > kMaxNumber || address > kMaxNumber) continue;
    char name[48];
    // Bus 3, device 17 gives the name 003/017.
    std::snprintf(name, sizeof name, "%03ld/%03ld", bus, address);
    const fs::path node = usbfs / name;
    if (OpenNotAllowed(node)) return node.string();
  }
  return {};
}

}  // namespace pelmar
