/*
 * Opens a named USB device into a slot, checks its product ID against the bootloader list, then
 * identifies the chip. ProbeUsbBootloader runs these steps in that order, stops at the first that
 * fails, and reports how far it got; once the open succeeds, the slot holds the handle for the
 * caller to close.
 */
#include "isp/core/usb_probe.h"

#include <algorithm>
#include <array>
#include <string>

#include "isp/core/isp_commands.h"
#include "isp/core/transport.h"
#include "isp/os/usb_layer.h"
#include "platform/byte_order.h"

namespace trelvi {

bool OpenUsbInto(IspDeviceSlot& slot, std::string_view name) {
  const std::int32_t handle = os::UsbOpen(std::string(name));
  if (handle == os::kNoUsbHandle) return false;
  // The open itself claims the device: that is the exclusive access.
  HoldHandle(slot, handle, kUsbTransport);
  // Both time-outs bound every later transfer, including each of the USB transport's up to three
  // reads.
  os::UsbSetTimeout(handle, kUsbBootloaderTimeoutMs, kUsbBootloaderTimeoutMs);
  return true;
}

bool IsBootloaderDevice(std::int32_t usb_handle) {
  std::array<std::uint8_t, os::kUsbDescriptorSize> descriptor{};
  if (!os::UsbGetDeviceDescriptor(usb_handle, descriptor)) return false;
  // The product ID is read little-endian from its fixed offset in the descriptor.
  const std::uint16_t product = pelmar::get_u16le(descriptor, os::kUsbDescriptorProductAt);
  return std::find(os::kBootloaderProductIds.begin(), os::kBootloaderProductIds.end(), product) !=
         os::kBootloaderProductIds.end();
}

UsbProbe ProbeUsbBootloader(IspDeviceSlot& slot, std::string_view name, std::uint8_t& type, SeriesCode& code) {
  if (!OpenUsbInto(slot, name)) return UsbProbe::kNotOpened;
  // A failed descriptor read also yields kNotBootloader.
  if (!IsBootloaderDevice(static_cast<std::int32_t>(slot.Handle))) return UsbProbe::kNotBootloader;
  if (!CmdIdentify(slot, type, code, IdentifyUse::Enumeration)) return UsbProbe::kNotIdentified;
  return UsbProbe::kIdentified;
}

}  // namespace trelvi
