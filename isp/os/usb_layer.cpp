/*
 * Fronts the USB driver table. The first call of any function picks the driver once: the built-in
 * libusb table, or a plug-in named by the environment variable whose table must match the ABI and
 * have every call set. Each public function forwards to that table and turns its int results into
 * bools and handles. Device events go from the driver's sink into a queue, and one detached
 * thread, started at the first registration, pops them and calls the registered function outside
 * the lock. Unregistering clears the queue, briefly waits out a delivery in progress, then stops
 * the driver's sink.
 */
#include "isp/os/usb_layer.h"

#include <dlfcn.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>

#include "isp/os/usb_libusb_driver.h"

namespace trelvi::os {

namespace {

// The last byte is forced to zero after the driver fills the buffer, so an unterminated name is
// cut to 259 characters.
constexpr std::uint32_t kNameCapacity = 260;  // a device path of the ISP library fits

// Everything the layer keeps for the process: the driver chosen at the first
// call and the notification queue with its thread.
struct UsbLayerState {
  std::once_flag chosen;
  const TrelviUsbDriver* driver = nullptr;
  // Never closed, because the chosen table points into the loaded object.
  void* plugin = nullptr;  // kept loaded for the life of the process
  std::string error;

  std::mutex mutex;
  std::condition_variable wake;
  // Signalled after each delivery, so unregistering can wait for a callback that is still running.
  std::condition_variable idle;
  std::deque<std::uint32_t> events;
  UsbNotifyFn fn = nullptr;
  void* context = nullptr;
  bool delivering = false;
  // Whether the driver's sink is installed, so it is installed and stopped only once.
  bool sink_on = false;
  bool thread_started = false;
  // Lets unregistering from inside a callback skip the wait, since `delivering` stays true until
  // that callback returns.
  std::thread::id thread_id;
};

// Never destroyed: the notification thread may outlive static destruction.
UsbLayerState& State() {
  // Allocated and never deleted.
  static UsbLayerState* state = new UsbLayerState;
  return *state;
}

bool TableComplete(const TrelviUsbDriver* d) {
  return d != nullptr && d->abi_version == TRELVI_USB_DRIVER_ABI && d->device_name != nullptr &&
         d->open != nullptr && d->close != nullptr && d->set_timeout != nullptr &&
         d->device_descriptor != nullptr && d->write != nullptr && d->read != nullptr &&
         d->set_event_sink != nullptr;
}

// An empty variable counts as unset. Any failure leaves the driver null with the reason in
// `error`, and because of call_once it is never retried.
void ChooseDriver(UsbLayerState& s) {
  const char* path = std::getenv(kUsbDriverVariable);
  if (path == nullptr || *path == '\0') {
    s.driver = LibusbDriver();
    return;
  }
  s.plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (s.plugin == nullptr) {
    const char* why = dlerror();
    s.error = why != nullptr ? why : "cannot load the USB driver plug-in";
    return;
  }
  auto entry = reinterpret_cast<TrelviUsbDriverEntryFn>(dlsym(s.plugin, TRELVI_USB_DRIVER_ENTRY));
  if (entry == nullptr) {
    s.error = std::string(path) + ": no " + TRELVI_USB_DRIVER_ENTRY;
    return;
  }
  const TrelviUsbDriver* driver = entry();
  if (!TableComplete(driver)) {
    s.error = std::string(path) + ": driver table of another version or incomplete";
    return;
  }
  s.driver = driver;
}

const TrelviUsbDriver* Driver() {
  UsbLayerState& s = State();
  std::call_once(s.chosen, [&s] { ChooseDriver(s); });
  return s.driver;
}

void DeliveryLoop() {
  UsbLayerState& s = State();
  std::unique_lock lock(s.mutex);
  for (;;) {
    // The predicate guards against spurious wake-ups.
    s.wake.wait(lock, [&s] { return !s.events.empty(); });
    std::uint32_t event = s.events.front();
    s.events.pop_front();
    // Copied under the lock so the call uses one consistent pair even if registration changes
    // meanwhile; an event with no registered function is discarded.
    UsbNotifyFn fn = s.fn;
    void* context = s.context;
    if (fn == nullptr) continue;
    s.delivering = true;
    lock.unlock();
    try {
      fn(event, context);
    } catch (...) {
      // Nothing above this thread could catch it; the next event still comes.
    }
    lock.lock();
    s.delivering = false;
    s.idle.notify_all();
  }
}

// The driver's sink: queue the event for the layer's thread.
void QueueEvent(void* /*context*/, std::uint32_t event) {
  UsbLayerState& s = State();
  std::lock_guard lock(s.mutex);
  // Events that arrive while no function is registered are dropped.
  if (s.fn == nullptr) return;
  try {
    s.events.push_back(event);
  } catch (const std::bad_alloc&) {
    return;  // dropped: the driver's thread (a C library's, maybe) must not see an exception
  }
  s.wake.notify_one();
}

}  // namespace

std::optional<std::string> UsbDeviceName(std::uint32_t number) {
  const TrelviUsbDriver* d = Driver();
  if (d == nullptr) return std::nullopt;
  std::array<char, kNameCapacity> name{};
  // 0 means `number` is past the last device.
  if (d->device_name(number, name.data(), kNameCapacity) == 0) return std::nullopt;
  name.back() = '\0';
  return std::string(name.data());
}

std::int32_t UsbOpen(const std::string& name) {
  const TrelviUsbDriver* d = Driver();
  if (d == nullptr) return kNoUsbHandle;
  std::int32_t handle = d->open(name.c_str());
  // Driver handles are positive; 0 and negative values both become kNoUsbHandle.
  return handle > 0 ? handle : kNoUsbHandle;
}

void UsbClose(std::int32_t handle) {
  const TrelviUsbDriver* d = Driver();
  if (d != nullptr && handle != kNoUsbHandle) d->close(handle);
}

bool UsbSetTimeout(std::int32_t handle, std::uint32_t read_ms, std::uint32_t write_ms) {
  const TrelviUsbDriver* d = Driver();
  return d != nullptr && d->set_timeout(handle, read_ms, write_ms) != 0;
}

bool UsbGetDeviceDescriptor(std::int32_t handle,
                            std::span<std::uint8_t, kUsbDescriptorSize> out) {
  const TrelviUsbDriver* d = Driver();
  return d != nullptr && d->device_descriptor(handle, out.data()) != 0;
}

bool UsbWriteData(std::int32_t handle, const std::uint8_t* data, std::uint32_t& length) {
  const TrelviUsbDriver* d = Driver();
  const std::uint32_t asked = length;
  if (d == nullptr) {
    length = 0;
    return false;
  }
  // A short write is a failure even when the driver reports success; `length` still holds the
  // count written.
  return d->write(handle, kUsbBulkOut, data, &length) != 0 && length == asked;
}

namespace {
bool ReadFrom(std::int32_t handle, std::uint8_t endpoint, std::uint8_t* data,
              std::uint32_t& length) {
  const TrelviUsbDriver* d = Driver();
  // Zeroed on failure so callers never see a stale count.
  if (d == nullptr || d->read(handle, endpoint, data, &length) == 0) {
    length = 0;
    return false;
  }
  return true;
}
}  // namespace

bool UsbReadEndpoint(std::int32_t handle, std::uint8_t number, std::uint8_t* data,
                     std::uint32_t& length) {
  // ORs the IN direction bit into the endpoint number.
  return ReadFrom(handle, static_cast<std::uint8_t>(kUsbInDirection | number), data, length);
}

bool UsbReadData(std::int32_t handle, std::uint8_t* data, std::uint32_t& length) {
  return ReadFrom(handle, kUsbBulkIn, data, length);
}

bool UsbSetDeviceNotify(UsbNotifyFn fn, void* context) {
  const TrelviUsbDriver* d = Driver();
  if (d == nullptr) return false;
  UsbLayerState& s = State();
  std::unique_lock lock(s.mutex);
  if (fn == nullptr) {
    s.fn = nullptr;
    s.context = nullptr;
    s.events.clear();
    bool was_on = s.sink_on;
    s.sink_on = false;
    // Waits at most kUsbNotifyStopWaitMs for a running callback, except on the delivery thread
    // itself.
    if (std::this_thread::get_id() != s.thread_id) {
      s.idle.wait_for(lock, std::chrono::milliseconds(kUsbNotifyStopWaitMs), [&s] { return !s.delivering; });
    }
    lock.unlock();
    // Called after unlocking, so QueueEvent can take the mutex on the driver's thread in the
    // meantime.
    if (was_on) d->set_event_sink(nullptr, nullptr);
    return true;
  }
  // The thread is created once; when creation throws, nothing else has changed yet.
  if (!s.thread_started) {
    try {
      std::thread worker(DeliveryLoop);
      s.thread_id = worker.get_id();
      s.thread_started = true;
      worker.detach();  // lives for the process, waiting for events
    } catch (...) {
      return false;  // no thread, no notification; a later call tries again
    }
  }
  s.fn = fn;
  s.context = context;
  // Already on: only the function and context are replaced.
  if (s.sink_on) return true;
  s.sink_on = true;
  lock.unlock();
  // `sink_on` was set before unlocking, so a concurrent registration does not install the sink
  // again; a failed install rolls all three fields back.
  if (d->set_event_sink(QueueEvent, nullptr) == 0) {
    std::lock_guard relock(s.mutex);
    s.sink_on = false;
    s.fn = nullptr;
    s.context = nullptr;
    return false;
  }
  return true;
}

// Goes through the same queue as driver events, so it is dropped when no function is registered.
void UsbRepeatEvent(std::uint32_t event) { QueueEvent(nullptr, event); }

std::thread::id UsbNotifyThreadId() {
  UsbLayerState& s = State();
  std::lock_guard lock(s.mutex);
  return s.thread_id;
}

std::string UsbDriverName() {
  const TrelviUsbDriver* d = Driver();
  // "none" when no driver was chosen or its table has no name.
  return d != nullptr && d->name != nullptr ? d->name : "none";
}

std::string UsbDriverError() {
  // Forces the driver choice so that `error` is filled.
  Driver();
  return State().error;
}

}  // namespace trelvi::os
