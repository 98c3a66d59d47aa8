// A USB driver plug-in for the fuzz targets (TrelviUsbDriverEntry, see
// isp/os/usb_driver.h): one device whose reads hand out the pieces of a
// script the target sets, as a device would send them and split as the
// fuzzer chooses. A program links this library and points
// TRELVIISP_USB_DRIVER at it (UseScriptedUsb), so the library's USB layer
// loads the same instance and every read goes through the real layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "isp/os/usb_layer.h"

namespace pelmar::fuzz {

// Points the USB layer at this library; call before the first USB call.
void UseScriptedUsb();

// The same, once per program, at a target's first input; traps when the
// layer did not load this library (a run that reached no device would pass).
inline void UseScriptedUsbOnce() {
  static const bool loaded = [] {
    UseScriptedUsb();
    return trelvi::os::UsbDriverName() == "scripted";
  }();
  if (!loaded) __builtin_trap();
}

// The reads to come. The script is a run of pieces, each a 16-bit
// little-endian length and that many bytes (cut at the end of the script);
// a piece of length 0 is a read that times out, as is every read after the
// last piece. A read with less room than its piece takes what fits and
// leaves the rest for the next read.
void SetUsbReplies(std::span<const std::uint8_t> script);

// The bytes the reads have handed out since the last SetUsbReplies.
const std::vector<std::uint8_t>& UsbBytesRead();

// The handle of the one device (it is always open).
inline constexpr std::int32_t kScriptedUsbHandle = 1;

}  // namespace pelmar::fuzz
