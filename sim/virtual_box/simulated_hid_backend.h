// A HID backend whose devices are virtual boxes: each box lists its
// keyboard, mouse and vendor-defined (0xFF00) interfaces in a chosen order;
// reports written to the vendor interface reach the box, its answers come
// back through reads. The box's fault knobs act here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "boxlink/hid_backend.h"
#include "sim/virtual_box/virtual_box.h"

namespace pelmar::sim {

enum class BoxInterface { Keyboard, Mouse, Vendor };

inline const std::vector<BoxInterface> kDefaultInterfaceOrder = {BoxInterface::Keyboard, BoxInterface::Mouse,
                                                                 BoxInterface::Vendor};

class SimulatedHidBackend final : public HidBackend {
 public:
  // Adds a box that presents `interfaces` in this order; the backend owns it.
  VirtualBox& AddBox(std::uint16_t vid, std::uint16_t pid, std::uint32_t rom_bytes,
                     std::vector<BoxInterface> interfaces = kDefaultInterfaceOrder);
  // The boxes in the order they were added.
  VirtualBox& Box(std::size_t index) { return *boxes_.at(index).box; }
  std::size_t BoxCount() const { return boxes_.size(); }

  // Lists the interfaces of every box that is plugged in, box by box.
  std::vector<HidInterfaceInfo> Enumerate(std::uint16_t vid, std::uint16_t pid) override;
  std::unique_ptr<HidDevice> OpenPath(const std::string& path) override;
  bool OpenNotAllowed(const std::string& path) override;

 private:
  struct Entry {
    std::shared_ptr<VirtualBox> box;
    std::vector<BoxInterface> interfaces;
  };
  // The box behind `path` (null for none).
  VirtualBox* BoxOf(const std::string& path);

  std::vector<Entry> boxes_;
};

}  // namespace pelmar::sim
