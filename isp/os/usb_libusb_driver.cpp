/*
 * Serves as the built-in driver table over libusb. Devices whose product ID is a bootloader's are
 * listed afresh on each call, sorted by their usbfs path, and one is opened only after its usbfs
 * descriptors show an interface with bulk endpoints 0x02 and 0x82 and that interface is claimed.
 * Callers get small integer handles that map to libusb handles in a table guarded by a mutex.
 * Transfers copy the table entry and run without the lock. Hotplug events reach the sink through a
 * background thread that polls libusb until told to stop. libusb is initialised once, at first
 * need; if that fails, nothing is listed or opened.
 */
#include "isp/os/usb_libusb_driver.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "isp/os/usb_layer.h"

namespace trelvi::os {

namespace {

// Standard descriptor layout.
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::uint8_t kDeviceType = 0x01;
constexpr std::uint8_t kConfigurationType = 0x02;
constexpr std::uint8_t kInterfaceDescriptorType = 0x04;
constexpr std::uint8_t kEndpointType = 0x05;
constexpr std::size_t kConfigurationSize = 9;
constexpr std::size_t kInterfaceSize = 9;
constexpr std::size_t kEndpointSize = 7;
// Two bytes, little-endian; combined at the configuration loop below.
constexpr std::size_t kTotalLengthAt = 2;        // configuration: wTotalLength
constexpr std::size_t kConfigurationValueAt = 5;  // configuration: bConfigurationValue
constexpr std::size_t kInterfaceNumberAt = 2;
constexpr std::size_t kAlternateSettingAt = 3;
constexpr std::size_t kEndpointAddressAt = 2;
constexpr std::size_t kAttributesAt = 3;
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kBulkTransfer = 0x02;
constexpr unsigned kByteShift = 8;
// A usbfs node gives at most the device descriptor and eight configurations
// of at most 64 KB; more is not a descriptor set.
constexpr std::size_t kDescriptorReadLimit = 1u << 20;
constexpr std::uint32_t kDefaultTimeoutMs = 1000;
constexpr int kEventPollMicroseconds = 100000;  // how soon the event thread sees a stop
// Bus and address are zero-padded to three digits, e.g. bus 1, address 5 gives
// /dev/bus/usb/001/005. Both are at most 255, so sorting these strings orders devices by bus, then
// address.
constexpr const char* kNameFormat = "/dev/bus/usb/%03u/%03u";

// Lookup copies this out of the table, so a transfer uses the time-outs in force when it began.
struct OpenDevice {
  libusb_device_handle* handle = nullptr;
  // Released again in Close before the libusb handle is closed.
  int interface = 0;  // the claimed one
  std::uint32_t read_ms = kDefaultTimeoutMs;
  std::uint32_t write_ms = kDefaultTimeoutMs;
};

// Everything the driver keeps for the process.
struct LibusbState {
  // Guards init_tried, context, handles and next_handle; not the sink fields.
  std::mutex mutex;
  bool init_tried = false;
  libusb_context* context = nullptr;
  std::map<std::int32_t, OpenDevice> handles;
  // Starts at 1, so no handle handed out equals kNoUsbHandle (-1).
  std::int32_t next_handle = 1;

  std::mutex sink_mutex;  // orders set_event_sink calls
  // Read by OnHotplug on the event thread without a lock; written only before that thread starts
  // or after it has been joined.
  TrelviUsbEventSink sink = nullptr;
  void* sink_context = nullptr;
  // Meaningful only while the events thread is joinable.
  libusb_hotplug_callback_handle hotplug = 0;
  // Atomic because the event thread polls it while set_event_sink writes it.
  std::atomic<bool> stop{false};
  std::thread events;
};

LibusbState& State() {
  // Never deleted, so no destructor runs at exit; a still-running events thread cannot make
  // std::thread's destructor terminate the process.
  static LibusbState* state = new LibusbState;  // outlives every user
  return *state;
}

libusb_context* Context() {
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  // A failed init is remembered: later calls return null at once instead of retrying libusb_init.
  if (!s.init_tried) {
    s.init_tried = true;
    if (libusb_init(&s.context) != LIBUSB_SUCCESS) s.context = nullptr;
  }
  return s.context;
}

// Tests the product ID only, whatever the vendor; a descriptor that cannot be read counts as no
// bootloader.
bool IsBootloader(libusb_device* device) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS) return false;
  return std::find(kBootloaderProductIds.begin(), kBootloaderProductIds.end(), d.idProduct) !=
         kBootloaderProductIds.end();
}

std::string NameOf(libusb_device* device) {
  // The longest name, "/dev/bus/usb/255/255", needs 21 bytes with its terminator.
  std::array<char, 32> name{};
  std::snprintf(name.data(), name.size(), kNameFormat,
                static_cast<unsigned>(libusb_get_bus_number(device)),
                static_cast<unsigned>(libusb_get_device_address(device)));
  return name.data();
}

// The bootloaders present now, in bus/address order.
std::vector<std::pair<std::string, libusb_device*>> ListBootloaders(libusb_device** list,
                                                                    ssize_t count) {
  // The device pointers stay valid only until the caller frees the libusb list.
  std::vector<std::pair<std::string, libusb_device*>> found;
  for (ssize_t i = 0; i < count; ++i) {
    if (IsBootloader(list[i])) found.emplace_back(NameOf(list[i]), list[i]);
  }
  // Sorting keeps device numbers stable across calls while the set of devices stays the same,
  // whatever order libusb lists them in.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

// The interface (of one configuration's descriptors) whose default setting
// has both bootloader endpoints as bulk endpoints.
std::optional<std::uint8_t> InterfaceWithEndpoints(std::span<const std::uint8_t> configuration) {
  std::optional<std::uint8_t> number;  // the interface being read, if its default setting
  bool has_request = false;
  bool has_reply = false;
  // Starts past the configuration descriptor itself, whose bLength is its first byte.
  for (std::size_t at = configuration[0]; at < configuration.size();) {
    const std::size_t length = configuration[at];
    // A bLength below 2 would never advance the loop, and one running past the configuration is
    // malformed: either gives nothing rather than a partial answer.
    if (length < 2 || length > configuration.size() - at) return std::nullopt;
    const auto descriptor = configuration.subspan(at, length);
    if (descriptor[1] == kInterfaceDescriptorType && length >= kInterfaceSize) {
      // Each interface descriptor resets the endpoint flags, so one interface's endpoints are
      // never credited to another.
      number.reset();
      has_request = has_reply = false;
      // Alternate settings other than 0 leave number empty, so their endpoints are ignored.
      if (descriptor[kAlternateSettingAt] == 0) number = descriptor[kInterfaceNumberAt];
    } else if (descriptor[1] == kEndpointType && length >= kEndpointSize && number &&
               (descriptor[kAttributesAt] & kTransferTypeMask) == kBulkTransfer) {
      // Example: an interrupt endpoint 0x82 (attributes 0x03) is not counted; a bulk one (0x02)
      // is.
      has_request = has_request || descriptor[kEndpointAddressAt] == kUsbBulkOut;
      has_reply = has_reply || descriptor[kEndpointAddressAt] == kUsbBulkIn;
      if (has_request && has_reply) return number;
    }
    at += length;
  }
  return std::nullopt;
}

// Everything the usbfs node of a device gives: its descriptors, read
// without a transfer to the device. Empty when it cannot be read.
std::vector<std::uint8_t> ReadDescriptors(const char* name) {
  std::vector<std::uint8_t> bytes;
  // O_CLOEXEC keeps the descriptor from leaking into programs started by other threads.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // On a read error, or when the next chunk would pass the limit, the bytes read so far are
    // returned; a configuration cut short by that fails the length checks in the parser.
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > kDescriptorReadLimit) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  return bytes;
}

// Returns 1 with the name written, or 0. The devices are listed again on each call, so a number
// can refer to another device once devices arrive or leave.
int DeviceName(std::uint32_t number, char* out, std::uint32_t capacity) {
  libusb_context* context = Context();
  if (context == nullptr || out == nullptr || capacity == 0) return 0;
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return 0;
  auto found = ListBootloaders(list, count);
  int result = 0;
  if (number < found.size()) {
    std::snprintf(out, capacity, "%s", found[number].first.c_str());
    result = 1;
  }
  // The 1 drops the list's references; the pointers in found are not used after this.
  libusb_free_device_list(list, 1);
  return result;
}

std::int32_t Open(const char* name) {
  libusb_context* context = Context();
  if (context == nullptr || name == nullptr) return -1;
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return -1;
  libusb_device_handle* handle = nullptr;
  for (const auto& [device_name, device] : ListBootloaders(list, count)) {
    if (device_name != name) continue;
    // Only the first device with that name is tried.
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) handle = nullptr;
    break;
  }
  // libusb_open holds its own device reference, so the list can be freed here.
  libusb_free_device_list(list, 1);
  if (handle == nullptr) return -1;
  // A device that only shares a product ID with the bootloaders never gets
  // a frame: without the bootloader's endpoints it is not opened.
  int active = 0;
  std::optional<std::uint8_t> configuration;
  // If the query fails, configuration stays empty and the first configuration is searched. An
  // unconfigured device reports 0, the value the USB standard reserves for that state, so no
  // configuration matches.
  if (libusb_get_configuration(handle, &active) == LIBUSB_SUCCESS) {
    configuration = static_cast<std::uint8_t>(active);
  }
  // Reads the usbfs node at the path the name itself is made of.
  const std::optional<std::uint8_t> interface = BootloaderInterfaceOf(ReadDescriptors(name), configuration);
  // Claiming the interface is what makes the access exclusive.
  if (!interface || libusb_claim_interface(handle, *interface) != LIBUSB_SUCCESS) {
    libusb_close(handle);
    return -1;
  }
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  std::int32_t id = s.next_handle++;
  // Registered only after the claim succeeds, so every table entry holds a claimed interface.
  s.handles[id] = OpenDevice{handle, *interface};
  return id;
}

// An unknown or already closed id does nothing.
void Close(std::int32_t id) {
  LibusbState& s = State();
  libusb_device_handle* handle = nullptr;
  int interface = 0;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(id);
    if (it == s.handles.end()) return;
    handle = it->second.handle;
    interface = it->second.interface;
    s.handles.erase(it);
  }
  // Done outside the lock. The entry is already gone, so no later Lookup finds this handle.
  libusb_release_interface(handle, interface);
  libusb_close(handle);
}

bool Lookup(std::int32_t id, OpenDevice& out) {
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(id);
  if (it == s.handles.end()) return false;
  // Copied so the caller can use the entry without holding the mutex.
  out = it->second;
  return true;
}

int SetTimeout(std::int32_t id, std::uint32_t read_ms, std::uint32_t write_ms) {
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(id);
  if (it == s.handles.end()) return 0;
  it->second.read_ms = read_ms;
  it->second.write_ms = write_ms;
  return 1;
}

// Rebuilds the wire layout from libusb's parsed fields, low byte first: idProduct 0x55E0 becomes
// 0xE0 at offset 10 and 0x55 at 11.
int DeviceDescriptor(std::int32_t id, std::uint8_t* out) {
  OpenDevice open;
  if (out == nullptr || !Lookup(id, open)) return 0;
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(libusb_get_device(open.handle), &d) != LIBUSB_SUCCESS) return 0;
  const std::array<std::uint8_t, TRELVI_USB_DESCRIPTOR_SIZE> bytes = {
      d.bLength,
      d.bDescriptorType,
      static_cast<std::uint8_t>(d.bcdUSB),
      static_cast<std::uint8_t>(d.bcdUSB >> 8),
      d.bDeviceClass,
      d.bDeviceSubClass,
      d.bDeviceProtocol,
      d.bMaxPacketSize0,
      static_cast<std::uint8_t>(d.idVendor),
      static_cast<std::uint8_t>(d.idVendor >> 8),
      static_cast<std::uint8_t>(d.idProduct),
      static_cast<std::uint8_t>(d.idProduct >> 8),
      static_cast<std::uint8_t>(d.bcdDevice),
      static_cast<std::uint8_t>(d.bcdDevice >> 8),
      d.iManufacturer,
      d.iProduct,
      d.iSerialNumber,
      d.bNumConfigurations};
  std::copy(bytes.begin(), bytes.end(), out);
  return 1;
}

int Transfer(std::int32_t id, std::uint8_t endpoint, std::uint8_t* data, std::uint32_t* length,
             bool reading) {
  OpenDevice open;
  if (data == nullptr || length == nullptr || !Lookup(id, open)) {
    if (length != nullptr) *length = 0;
    return 0;
  }
  int transferred = 0;
  // In: bytes to send or room; out: bytes moved. Example: a 64-byte read that times out after 20
  // bytes returns 1 with length 20; a time-out with nothing returns 0 with length 0.
  int rc = libusb_bulk_transfer(open.handle, endpoint, data, static_cast<int>(*length),
                                &transferred, reading ? open.read_ms : open.write_ms);
  *length = static_cast<std::uint32_t>(std::max(transferred, 0));
  // A time-out after part of the data still delivered that part.
  return (rc == LIBUSB_SUCCESS || (rc == LIBUSB_ERROR_TIMEOUT && transferred > 0)) ? 1 : 0;
}

int Write(std::int32_t id, std::uint8_t endpoint, const std::uint8_t* data, std::uint32_t* length) {
  // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
  return Transfer(id, endpoint, const_cast<std::uint8_t*>(data), length, false);
}

int Read(std::int32_t id, std::uint8_t endpoint, std::uint8_t* data, std::uint32_t* length) {
  return Transfer(id, endpoint, data, length, true);
}

// Runs on the event thread, inside libusb_handle_events_timeout_completed. Devices without a
// bootloader product ID are dropped here, because registration matches every device.
int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                          void*) {
  LibusbState& s = State();
  if (s.sink != nullptr && IsBootloader(device)) {
    s.sink(s.sink_context, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? TRELVI_USB_EVENT_ARRIVAL
                                                                        : TRELVI_USB_EVENT_REMOVAL);
  }
  return 0;  // stay registered
}

void StopEvents(LibusbState& s) {
  if (!s.events.joinable()) return;
  // Set before deregistering, so the loop woken by the deregistration sees it and ends.
  s.stop = true;
  libusb_hotplug_deregister_callback(s.context, s.hotplug);  // also wakes the event loop
  s.events.join();
  // Cleared only after the join, so no callback runs while the pair is half cleared.
  s.sink = nullptr;
  s.sink_context = nullptr;
}

// Stops hotplug delivery, then starts it again for `sink` unless that is null.
int StartOrStopEvents(TrelviUsbEventSink sink, void* sink_context) {
  LibusbState& s = State();
  // Serialises calls, so two of them cannot both start an event thread. The lock order is
  // sink_mutex, then mutex (inside Context).
  std::lock_guard lock(s.sink_mutex);
  // Fetched before StopEvents, which deregisters through s.context.
  libusb_context* context = Context();
  StopEvents(s);
  if (sink == nullptr) return 1;
  // Returns 0 when hotplug is unsupported, with delivery already stopped.
  if (context == nullptr || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) return 0;
  s.sink = sink;
  s.sink_context = sink_context;
  int rc = libusb_hotplug_register_callback(
      context,
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                        LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
      LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, nullptr, &s.hotplug);
  if (rc != LIBUSB_SUCCESS) {
    s.sink = nullptr;
    s.sink_context = nullptr;
    return 0;
  }
  // Reset so the new loop does not exit at once after an earlier stop.
  s.stop = false;
  try {
    // Capturing s by reference is sound because the state is never destroyed.
    s.events = std::thread([&s, context] {
      while (!s.stop) {
        timeval poll{0, kEventPollMicroseconds};
        // The 100 ms poll bounds how long StopEvents waits in the join.
        libusb_handle_events_timeout_completed(context, &poll, nullptr);
      }
    });
  } catch (...) {
    // No thread to deliver events: nothing stays registered.
    libusb_hotplug_deregister_callback(context, s.hotplug);
    s.sink = nullptr;
    s.sink_context = nullptr;
    return 0;
  }
  return 1;
}

// The table is a C interface: nothing may cross it, a failed allocation
// or a thread that cannot be started included.
int SetEventSink(TrelviUsbEventSink sink, void* sink_context) {
  try {
    return StartOrStopEvents(sink, sink_context);
  } catch (...) {
    // Catches, for example, std::system_error from locking or from starting the thread.
    return 0;
  }
}

// The order must follow TrelviUsbDriver's fields: ABI, then name, then the functions. "libusb" is
// the name UsbDriverName reports.
const TrelviUsbDriver kDriver = {TRELVI_USB_DRIVER_ABI, "libusb", DeviceName, Open,  Close,
                                 SetTimeout,            DeviceDescriptor, Write, Read, SetEventSink};

}  // namespace

const TrelviUsbDriver* LibusbDriver() { return &kDriver; }

std::optional<std::uint8_t> BootloaderInterfaceOf(std::span<const std::uint8_t> descriptors,
                                                  std::optional<std::uint8_t> configuration) {
  // The device descriptor must come first: bLength 18, type 1.
  if (descriptors.size() < kDeviceDescriptorSize || descriptors[0] != kDeviceDescriptorSize ||
      descriptors[1] != kDeviceType) {
    return std::nullopt;
  }
  // Bytes too few for a configuration header end the search with nothing.
  for (std::size_t at = kDeviceDescriptorSize; descriptors.size() - at >= kConfigurationSize;) {
    const auto header = descriptors.subspan(at, kConfigurationSize);
    // Example: bytes 0x20 0x00 give a total of 32.
    const std::size_t total = header[kTotalLengthAt] | std::size_t{header[kTotalLengthAt + 1]} << kByteShift;
    // A total of at least header[0], which is at least 9, always advances at, so the loop cannot
    // stall.
    if (header[0] < kConfigurationSize || header[1] != kConfigurationType || total < header[0] ||
        total > descriptors.size() - at) {
      return std::nullopt;
    }
    // Only the first matching configuration is searched; if it lacks the endpoints, later ones are
    // not tried.
    if (!configuration || header[kConfigurationValueAt] == *configuration) {
      return InterfaceWithEndpoints(descriptors.subspan(at, total));
    }
    at += total;
  }
  return std::nullopt;
}

}  // namespace trelvi::os
