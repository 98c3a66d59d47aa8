// The seam between the box link and the HID library. hidapi_backend.cpp is the
// production side; the simulator provides virtual boxes behind the same calls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pelmar {

// One HID interface (top-level collection) as the enumeration lists it.
struct HidInterfaceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  int interface_number = -1;
};

// An open HID interface. Closed when destroyed.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Writes one output report, report ID first. Returns the bytes written, or -1.
  virtual int Write(std::span<const std::uint8_t> report) = 0;
  // Reads one input report (without the report ID of an unnumbered interface),
  // waiting at most timeout_ms (negative: no limit). Returns the bytes read,
  // 0 when nothing came in time, -1 on an error.
  virtual int Read(std::span<std::uint8_t> into, int timeout_ms) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The interfaces with this vendor and product ID (0 matches any), in the
  // library's order.
  virtual std::vector<HidInterfaceInfo> Enumerate(std::uint16_t vid, std::uint16_t pid) = 0;
  // Opens an interface by its path; null when it cannot be opened.
  virtual std::unique_ptr<HidDevice> OpenPath(const std::string& path) = 0;
  // After OpenPath failed: true when the reason is that this user may not
  // open the interface (its node's permissions), as opposed to a missing or
  // busy device.
  virtual bool OpenNotAllowed(const std::string& path) {
    (void)path;
    return false;
  }
};

// The production backend over hidapi (hidraw).
std::shared_ptr<HidBackend> MakeHidapiBackend();

}  // namespace pelmar
