// The text form of a virtual USB bus set-up, for runs in another process
// (TRELVIISP_VIRTUAL_USB), e.g. "series=0x14,type=0x3F,flash=0x10000,appear=3,delay=1".
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "sim/virtual_bootloader/virtual_usb_bus.h"

namespace pelmar::sim {

namespace {

// The result of parsing one device's fields; the has_ flags record whether the text gave a uid or
// version, so only given values replace the bootloader's own, and a zero reply delay leaves its
// faults untouched.
struct DeviceText {
  VirtualUsbDeviceConfig config;
  bool has_uid = false;
  ChipUid uid{};
  bool has_version = false;
  ConfigWord version{};
  std::uint32_t reply_delay_ms = 0;
};

// Parses the whole string in base 0, so "16", "0x10" and "020" all give 16; empty text, trailing
// characters, an out-of-range input or a value above max fail and leave out unchanged.
bool Number(const std::string& text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Needs exactly 2*N hex digits, two per byte in text order; the added "0x" forces base 16, so the
// pair "10" reads as 0x10, and out may be partly written when a later pair fails.
template <std::size_t N>
bool HexBytes(const std::string& text, std::array<std::uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    std::uint64_t v = 0;
    if (!Number("0x" + text.substr(2 * i, 2), 0xFF, v)) return false;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// Returns false for an unknown key or a value too wide for its field, e.g. series=0x100 against
// the byte limit; a key given twice keeps the later value.
bool ParseField(const std::string& key, const std::string& value, DeviceText& d) {
  constexpr std::uint64_t kByte = 0xFF, kWord = 0xFFFF, kLong = 0xFFFFFFFF;
  std::uint64_t v = 0;
  auto& c = d.config;
  if (key == "uid") return d.has_uid = HexBytes(value, d.uid);
  if (key == "version") return d.has_version = HexBytes(value, d.version);
  const std::uint64_t max = (key == "series" || key == "type" || key == "endpoint") ? kByte
                            : (key == "vid" || key == "pid")                       ? kWord
                                                                                   : kLong;
  if (!Number(value, max, v)) return false;
  if (key == "series") c.chip.series = static_cast<std::uint8_t>(v);
  else if (key == "type") c.chip.type = static_cast<std::uint8_t>(v);
  else if (key == "flash") c.chip.code_flash_size = static_cast<std::uint32_t>(v);
  else if (key == "data") c.chip.data_flash_size = static_cast<std::uint32_t>(v);
  else if (key == "vid") c.vendor_id = static_cast<std::uint16_t>(v);
  else if (key == "pid") c.product_id = static_cast<std::uint16_t>(v);
  else if (key == "appear") c.appear_after_scans = static_cast<std::uint32_t>(v);
  else if (key == "endpoint") c.reply_endpoint = static_cast<std::uint8_t>(v);
  else if (key == "delay") d.reply_delay_ms = static_cast<std::uint32_t>(v);
  else return false;
  return true;
}

}  // namespace

// Every device is parsed before any is plugged, so a bad field leaves the bus as it was; devices
// split on ';' (empty ones skipped, as after a trailing ';') and fields on ','. An empty field or
// one without '=' is an error naming the field and its device.
bool VirtualUsbBus::ConfigureFromText(const std::string& text, std::string& error) {
  std::vector<DeviceText> devices;
  std::stringstream all(text);
  std::string device_text;
  while (std::getline(all, device_text, ';')) {
    if (device_text.empty()) continue;
    DeviceText d;
    std::stringstream fields(device_text);
    std::string field;
    while (std::getline(fields, field, ',')) {
      const auto eq = field.find('=');
      if (eq == std::string::npos || !ParseField(field.substr(0, eq), field.substr(eq + 1), d)) {
        error = "bad field \"" + field + "\" in \"" + device_text + "\"";
        return false;
      }
    }
    devices.push_back(d);
  }
  // Devices are plugged in text order.
  for (const auto& d : devices) {
    auto device = std::make_shared<VirtualBootloader>(d.config.chip);
    if (d.has_uid) device->SetUid(d.uid);
    if (d.has_version) device->SetBootVersion(d.version);
    if (d.reply_delay_ms != 0) {
      BootloaderFaults faults = device->Faults();
      faults.reply_delay_ms = d.reply_delay_ms;
      device->SetFaults(faults);
    }
    Plug(d.config, device);
  }
  return true;
}

}  // namespace pelmar::sim
