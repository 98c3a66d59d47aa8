/*
 * Wraps libusb as the driver table that `LibusbDriver` returns, with all process-wide data in one
 * `LibusbState`. Its `mutex` guards the lazily created libusb context and the map from integer ids
 * to open handles and their per-handle time-outs. `DeviceName` and `Open` both list the
 * bootloaders afresh and sort them by usbfs path, so an index and a name refer to the same order.
 * Transfers copy a handle's entry out under the lock and run the bulk transfer without holding it.
 * `SetEventSink` stops any running hotplug thread before it registers a new callback and starts a
 * thread that pumps libusb events for it.
 */
#include "platform/usb_libusb_driver.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace pelmar {

namespace {

// `Open` claims this interface and `Close` releases it before closing the handle.
constexpr int kBootloaderInterface = 0;
constexpr std::uint32_t kDefaultTimeoutMs = 1000;
// 100000 µs is a tenth of a second, so each wait in the event loop returns at least that often and
// rechecks `stop`.
constexpr int kEventPollMicroseconds = 100000;  // how soon the event thread sees a stop
// Bus 1, address 5 gives "/dev/bus/usb/001/005"; padding to three digits makes string order match
// numeric bus-then-address order, since both numbers are at most 255.
constexpr const char* kNameFormat = "/dev/bus/usb/%03u/%03u";

// `Lookup` copies this out; the handle itself belongs to the map entry until `Close` erases it.
struct OpenDevice {
  libusb_device_handle* handle = nullptr;
  std::uint32_t read_ms = kDefaultTimeoutMs;
  std::uint32_t write_ms = kDefaultTimeoutMs;
};

// Everything the driver keeps for the process.
struct LibusbState {
  std::mutex mutex;
  // Makes `libusb_init` run at most once: after a failed init `context` stays null for the rest of
  // the process, and every call then lists nothing and opens nothing.
  bool init_tried = false;
  libusb_context* context = nullptr;
  // Ids start at 1 and only grow, so a closed id is never handed out again; -1 is the failure
  // value of `Open`.
  std::map<std::int32_t, OpenDevice> handles;
  std::int32_t next_handle = 1;

  std::mutex sink_mutex;  // orders set_event_sink calls
  TrelviUsbEventSink sink = nullptr;
  void* sink_context = nullptr;
  libusb_hotplug_callback_handle hotplug = 0;
  // Atomic because the event thread reads it while `StopEvents` sets it from another thread.
  std::atomic<bool> stop{false};
  std::thread events;
};

LibusbState& State() {
  // The object is never deleted, so it is never destroyed, even during static destruction at exit.
  static LibusbState* state = new LibusbState;  // outlives every user
  return *state;
}

libusb_context* Context() {
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.init_tried) {
    s.init_tried = true;
    if (libusb_init(&s.context) != LIBUSB_SUCCESS) s.context = nullptr;
  }
  return s.context;
}

bool IsBootloader(libusb_device* device) {
  libusb_device_descriptor d{};
  // A device whose descriptor cannot be read counts as no bootloader and is skipped.
  if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS) return false;
  return std::find(kBootloaderProductIds.begin(), kBootloaderProductIds.end(), d.idProduct) !=
         kBootloaderProductIds.end();
}

std::string NameOf(libusb_device* device) {
  std::array<char, 32> name{};
  std::snprintf(name.data(), name.size(), kNameFormat,
                static_cast<unsigned>(libusb_get_bus_number(device)),
                static_cast<unsigned>(libusb_get_device_address(device)));
  return name.data();
}

// The bootloaders present now, in bus/address order.
std::vector<std::pair<std::string, libusb_device*>> ListBootloaders(libusb_device** list,
                                                                    ssize_t count) {
  std::vector<std::pair<std::string, libusb_device*>> found;
  for (ssize_t i = 0; i < count; ++i) {
    if (IsBootloader(list[i])) found.emplace_back(NameOf(list[i]), list[i]);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

// `number` indexes the sorted bootloader list: with three bootloaders, 0 to 2 write a name and
// return 1, and 3 returns 0. snprintf truncates a long name to `capacity` and still ends it with a
// zero byte.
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
  // Freeing with unref set drops the list's device references, which is why the name was copied
  // out into a std::string first.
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
    // Stops at the first name that matches, whether or not `libusb_open` succeeds.
    if (device_name != name) continue;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) handle = nullptr;
    break;
  }
  libusb_free_device_list(list, 1);
  if (handle == nullptr) return -1;
  // Claiming the interface is what makes the access exclusive.
  if (libusb_claim_interface(handle, kBootloaderInterface) != LIBUSB_SUCCESS) {
    // Without this the handle opened above would leak when another process holds the interface.
    libusb_close(handle);
    return -1;
  }
  // An id is only made after the claim has succeeded, so every map entry holds a claimed
  // interface.
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  std::int32_t id = s.next_handle++;
  s.handles[id] = OpenDevice{handle};
  return id;
}

// Erases the entry under the lock, then releases and closes outside it; an unknown or already
// closed id returns with nothing done.
void Close(std::int32_t id) {
  LibusbState& s = State();
  libusb_device_handle* handle = nullptr;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(id);
    if (it == s.handles.end()) return;
    handle = it->second.handle;
    s.handles.erase(it);
  }
  libusb_release_interface(handle, kBootloaderInterface);
  libusb_close(handle);
}

bool Lookup(std::int32_t id, OpenDevice& out) {
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(id);
  if (it == s.handles.end()) return false;
  out = it->second;
  return true;
}

// Only transfers started later use the new values; libusb treats a time-out of 0 as waiting
// without limit.
int SetTimeout(std::int32_t id, std::uint32_t read_ms, std::uint32_t write_ms) {
  LibusbState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(id);
  if (it == s.handles.end()) return 0;
  it->second.read_ms = read_ms;
  it->second.write_ms = write_ms;
  return 1;
}

// Rebuilds the standard device descriptor bytes from libusb's parsed fields, each 16-bit field low
// byte first: idVendor 0x1234 becomes 0x34, 0x12. `out` must hold TRELVI_USB_DESCRIPTOR_SIZE
// bytes.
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

// `*length` carries the buffer size in and the byte count out, and is 0 after any early failure;
// the endpoint address itself selects the direction.
int Transfer(std::int32_t id, std::uint8_t endpoint, std::uint8_t* data, std::uint32_t* length,
             bool reading) {
  OpenDevice open;
  if (data == nullptr || length == nullptr || !Lookup(id, open)) {
    if (length != nullptr) *length = 0;
    return 0;
  }
  int transferred = 0;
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

// Runs on the event thread inside `libusb_handle_events_timeout_completed`; every event that is
// not an arrival is reported as a removal.
int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                          void*) {
  LibusbState& s = State();
  if (s.sink != nullptr && IsBootloader(device)) {
    s.sink(s.sink_context, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? TRELVI_USB_EVENT_ARRIVAL
                                                                        : TRELVI_USB_EVENT_REMOVAL);
  }
  return 0;  // stay registered
}

// Sets `stop` before deregistering, so the loop exits once woken, and clears the sink only after
// the join, when no callback can run any more.
void StopEvents(LibusbState& s) {
  if (!s.events.joinable()) return;
  s.stop = true;
  libusb_hotplug_deregister_callback(s.context, s.hotplug);  // also wakes the event loop
  s.events.join();
  s.sink = nullptr;
  s.sink_context = nullptr;
}

// Stops hotplug delivery, then starts it again for `sink` unless that is null.
int StartOrStopEvents(TrelviUsbEventSink sink, void* sink_context) {
  LibusbState& s = State();
  std::lock_guard lock(s.sink_mutex);
  libusb_context* context = Context();
  // The old delivery is stopped even when the new sink turns out not to start; a null sink is just
  // a stop and reports 1.
  StopEvents(s);
  if (sink == nullptr) return 1;
  if (context == nullptr || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) return 0;
  // The sink is set before the callback is registered, so a callback never finds it null while
  // events are delivered.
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
  // A previous `StopEvents` left `stop` true; without this reset the new thread would leave its
  // loop at once.
  s.stop = false;
  try {
    // Captures the state by reference, which never dies, and the context by value.
    s.events = std::thread([&s, context] {
      while (!s.stop) {
        timeval poll{0, kEventPollMicroseconds};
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
    return 0;
  }
}

// Aggregate initialisation is positional, so these entries must follow the field order of
// TrelviUsbDriver.
const TrelviUsbDriver kDriver = {TRELVI_USB_DRIVER_ABI, "libusb", DeviceName, Open,  Close,
                                 SetTimeout,            DeviceDescriptor, Write, Read, SetEventSink};

}  // namespace

// Returns the static table; libusb is initialised only when the first entry that calls `Context`
// runs.
const TrelviUsbDriver* LibusbDriver() { return &kDriver; }

}  // namespace pelmar
