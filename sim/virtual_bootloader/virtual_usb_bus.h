// The virtual USB bus: virtual bootloaders plugged into the USB driver seam.
// It is a USB driver plug-in (TrelviUsbDriverEntry, see
// isp/os/usb_driver.h): point TRELVIISP_USB_DRIVER at this library and
// the ISP library talks to these devices instead of real ones. A program
// that links the library and loads it as the plug-in gets one instance, so
// a test or a simulated run plugs devices in and turns fault knobs here
// directly. Another process configures it through TRELVIISP_VIRTUAL_USB
// (read when the bus is first used, grammar in ConfigureFromText).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "isp/os/usb_driver.h"
#include "sim/virtual_bootloader/virtual_bootloader.h"

namespace pelmar::sim {

inline constexpr const char* kVirtualUsbVariable = "TRELVIISP_VIRTUAL_USB";
inline constexpr std::uint16_t kVirtualVendorId = 0x0000;  // no real vendor: a virtual device
inline constexpr std::uint16_t kDefaultProductId = 0x55E0;
inline constexpr std::uint8_t kEndpointOut = 0x02;
inline constexpr std::uint8_t kEndpointIn = 0x82;
inline constexpr std::uint8_t kEndpoint3In = 0x83;

struct VirtualUsbDeviceConfig {
  VirtualChip chip;
  std::uint16_t vendor_id = kVirtualVendorId;
  std::uint16_t product_id = kDefaultProductId;
  // The device shows up only after the bus has been scanned this many more
  // times (a scan starts with device number 0), as a bootloader that is
  // plugged in while the host polls.
  std::uint32_t appear_after_scans = 0;
  // The IN endpoint on which replies can be read: 0 for both 0x82 and 0x83.
  std::uint8_t reply_endpoint = 0;
};

// One transfer on the bus, as a test sees it.
struct UsbTransfer {
  std::uint8_t endpoint;
  std::vector<std::uint8_t> bytes;  // what went out or came in (empty: a read that timed out)
};

class VirtualUsbBus {
 public:
  static VirtualUsbBus& Instance();
  // The driver table the USB layer loads.
  static const TrelviUsbDriver* Driver();

  // Plugs a device in (arrival reported once it is present). `device` may
  // be shared with a test; null makes one for config.chip. Returns its id.
  int Plug(const VirtualUsbDeviceConfig& config, std::shared_ptr<VirtualBootloader> device = {});
  // Unplugs a device (removal reported); its open handle fails from then on.
  bool Unplug(int id);
  // Removes every device without reports and forgets scans and logs.
  void Reset();
  std::shared_ptr<VirtualBootloader> Device(int id) const;
  // The name the driver lists for a device ("" when unknown).
  std::string NameOf(int id) const;
  // Ids of the devices present now, in the order the driver lists them.
  std::vector<int> Present() const;
  std::uint32_t Scans() const;
  std::vector<UsbTransfer> Transfers(int id) const;
  bool IsOpen(int id) const;

  // Plugs devices described as text: devices separated by ';', each a
  // comma-separated list of key=value with keys series, type, flash, data,
  // vid, pid, appear, endpoint, delay (the reply delay in ms; numbers in C
  // notation: 0x14, 20),
  // uid (16 hex digits) and version (8 hex digits). Returns false (and
  // plugs nothing) when the text is malformed; `error` says where.
  bool ConfigureFromText(const std::string& text, std::string& error);

  // The driver calls.
  int DeviceName(std::uint32_t number, char* out, std::uint32_t capacity);
  std::int32_t Open(const char* name);
  void Close(std::int32_t handle);
  int SetTimeout(std::int32_t handle, std::uint32_t read_ms, std::uint32_t write_ms);
  int DeviceDescriptor(std::int32_t handle, std::uint8_t* out18);
  int Write(std::int32_t handle, std::uint8_t endpoint, const std::uint8_t* data,
            std::uint32_t* length);
  int Read(std::int32_t handle, std::uint8_t endpoint, std::uint8_t* data, std::uint32_t* length);
  int SetEventSink(TrelviUsbEventSink sink, void* context);

 private:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    std::vector<std::uint8_t> bytes;
    Clock::time_point ready_at;
  };
  struct Slot {
    int id = 0;
    std::string name;
    VirtualUsbDeviceConfig config;
    std::shared_ptr<VirtualBootloader> device;
    bool present = false;
    std::uint32_t appear_at_scan = 0;
    std::int32_t handle = -1;
    std::uint64_t generation = 0;  // a new request drops the replies of the last one
    std::deque<Piece> pending;
    std::vector<UsbTransfer> log;
  };
  struct OpenHandle {
    int id;
    std::uint32_t read_ms;
    std::uint32_t write_ms;
  };

  VirtualUsbBus();
  Slot* Find(int id);
  const Slot* Find(int id) const;
  Slot* SlotOf(std::int32_t handle, OpenHandle** open);
  void Report(std::uint32_t event, unsigned count);

  mutable std::mutex mutex_;
  std::condition_variable replies_;
  std::vector<Slot> slots_;
  std::map<std::int32_t, OpenHandle> handles_;
  int next_id_ = 1;
  std::int32_t next_handle_ = 1;
  std::uint32_t scans_ = 0;

  std::mutex sink_mutex_;
  TrelviUsbEventSink sink_ = nullptr;
  void* sink_context_ = nullptr;
};

}  // namespace pelmar::sim
