/*
 * Implements the HID seam over hidapi. The backend calls hid_init when constructed and turns each
 * enumeration entry into a HidInterfaceInfo. It wraps an opened handle in an HidapiDevice whose
 * reads and writes pass straight to hidapi.
 */
#include <hidapi.h>

#include <climits>

#include "boxlink/hid_backend.h"
#include "platform/device_access.h"

namespace pelmar {

namespace {

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* handle) : handle_(handle) {}
  // The device owns the handle and closes it when destroyed; copying is deleted so two objects
  // never close the same handle.
  ~HidapiDevice() override { hid_close(handle_); }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  int Write(std::span<const std::uint8_t> report) override {
    return hid_write(handle_, report.data(), report.size());
  }

  int Read(std::span<std::uint8_t> into, int timeout_ms) override {
    // Every negative timeout becomes -1, which hidapi takes as waiting without limit.
    return hid_read_timeout(handle_, into.data(), into.size(), timeout_ms < 0 ? -1 : timeout_ms);
  }

 private:
  hid_device* handle_;
};

class HidapiBackend final : public HidBackend {
 public:
  HidapiBackend() { hid_init(); }

  std::vector<HidInterfaceInfo> Enumerate(std::uint16_t vid, std::uint16_t pid) override {
    std::vector<HidInterfaceInfo> out;
    hid_device_info* list = hid_enumerate(vid, pid);
    for (hid_device_info* d = list; d != nullptr; d = d->next) {
      HidInterfaceInfo info;
      // A null path becomes an empty string, since constructing std::string from a null pointer is
      // undefined.
      info.path = d->path != nullptr ? d->path : "";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      info.interface_number = d->interface_number;
      out.push_back(std::move(info));
    }
    // Everything needed was copied into out, so the list can be freed before returning.
    hid_free_enumeration(list);
    return out;
  }

  std::unique_ptr<HidDevice> OpenPath(const std::string& path) override {
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr) return nullptr;
    return std::make_unique<HidapiDevice>(handle);
  }

  // hidapi keeps no errno for a failed open, so the node is tried again here.
  bool OpenNotAllowed(const std::string& path) override { return pelmar::OpenNotAllowed(path); }
};

}  // namespace

std::shared_ptr<HidBackend> MakeHidapiBackend() { return std::make_shared<HidapiBackend>(); }

}  // namespace pelmar
