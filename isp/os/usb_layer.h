// The USB layer of the ISP library: device names by number, exclusive open,
// the device descriptor, time-outs, bulk transfers on the bootloader's
// endpoints and arrival/removal notification.
//
// Which driver serves it is decided once, at the first call: the plug-in
// named by the environment variable TRELVIISP_USB_DRIVER (the path of a
// shared object exporting TrelviUsbDriverEntry, see usb_driver.h), else the
// built-in libusb driver. A plug-in that cannot be loaded gives a layer with
// no devices (UsbDriverError() says why): a simulated run never falls back
// to real hardware.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "isp/os/usb_driver.h"

namespace trelvi::os {

inline constexpr const char* kUsbDriverVariable = "TRELVIISP_USB_DRIVER";
inline constexpr std::int32_t kNoUsbHandle = -1;
inline constexpr std::uint8_t kUsbBulkOut = 0x02;  // requests
inline constexpr std::uint8_t kUsbBulkIn = 0x82;   // replies
inline constexpr std::uint8_t kUsbInDirection = 0x80;
inline constexpr std::uint32_t kUsbEventArrival = TRELVI_USB_EVENT_ARRIVAL;
inline constexpr std::uint32_t kUsbEventRemoval = TRELVI_USB_EVENT_REMOVAL;
inline constexpr std::uint32_t kUsbDefaultTimeoutMs = 1000;
inline constexpr std::size_t kUsbDescriptorSize = TRELVI_USB_DESCRIPTOR_SIZE;
inline constexpr std::size_t kUsbDescriptorProductAt = 10;  // idProduct, little-endian
inline constexpr std::size_t kUsbDescriptorVendorAt = 8;    // idVendor
// The product IDs under which the bootloaders present themselves (any
// vendor ID); other devices are not the driver's business and are never
// listed or opened. Another device may carry one of them too, so the libusb
// driver opens a device only when its descriptors show the bootloader's
// endpoints.
inline constexpr std::array<std::uint16_t, 4> kBootloaderProductIds = {0x55E0, 0x55E1, 0xE035, 0xE036};
// How long unregistering waits for a handler call that is running.
inline constexpr std::uint32_t kUsbNotifyStopWaitMs = 1000;

// Called on the layer's notification thread with the event code
// (kUsbEventArrival = 3, anything else a removal).
using UsbNotifyFn = void (*)(std::uint32_t event, void* context);

// Name of device number `number`, or nothing after the last device.
std::optional<std::string> UsbDeviceName(std::uint32_t number);
// Opens a device by name with exclusive access; kNoUsbHandle on failure.
std::int32_t UsbOpen(const std::string& name);
void UsbClose(std::int32_t handle);
// Read and write time-outs of an open handle (1000 ms each after open).
bool UsbSetTimeout(std::int32_t handle, std::uint32_t read_ms, std::uint32_t write_ms);
// The 18-byte device descriptor (product ID at kUsbDescriptorProductAt).
bool UsbGetDeviceDescriptor(std::int32_t handle, std::span<std::uint8_t, kUsbDescriptorSize> out);
// Bulk write to endpoint 0x02; `length` in: bytes to send, out: bytes sent.
// True only when every byte went out.
bool UsbWriteData(std::int32_t handle, const std::uint8_t* data, std::uint32_t& length);
// Bulk read from endpoint 0x82; `length` in: room, out: bytes read.
// False when nothing came within the read time-out.
bool UsbReadData(std::int32_t handle, std::uint8_t* data, std::uint32_t& length);
// Bulk read from IN endpoint `number` (3 reads 0x83); otherwise as UsbReadData.
bool UsbReadEndpoint(std::int32_t handle, std::uint8_t number, std::uint8_t* data,
                     std::uint32_t& length);
// Registers the arrival/removal handler (null unregisters). Events are
// delivered one at a time on the layer's own thread. Unregistering drops the
// queued events, and from any other thread waits for a handler call that is
// running, at most kUsbNotifyStopWaitMs: a handler that waits on the
// unregistering thread cannot hold it for ever. When the wait runs out, that
// call goes on to its end on the layer's thread; no other call starts.
bool UsbSetDeviceNotify(UsbNotifyFn fn, void* context);
// Queues `event` for the registered handler as if the driver had reported it
// (for an event the handler had to put off); nothing without a handler.
void UsbRepeatEvent(std::uint32_t event);
// The thread that delivers notifications (default id before the first one).
std::thread::id UsbNotifyThreadId();

// Name of the driver in use ("libusb", the plug-in's own name, or "none").
std::string UsbDriverName();
// Why the plug-in named by TRELVIISP_USB_DRIVER could not be used; empty if it could.
std::string UsbDriverError();

}  // namespace trelvi::os
