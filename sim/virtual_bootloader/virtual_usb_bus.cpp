/*
 * A process-wide virtual USB bus that serves the C driver table: each C entry forwards to the one
 * instance, which keeps devices in slots_ and open handles in handles_, both under mutex_. A slot
 * accepts one handle at a time. Write gives the request to the device's bootloader with the lock
 * released, then queues the reply as timed pieces. Read waits on replies_ until the front piece is
 * ready or the handle's read timeout passes. A scan (DeviceName with number 0) makes delayed
 * devices present, and arrivals and removals go to the event sink under its own mutex, after
 * mutex_ is released.
 */
#include "sim/virtual_bootloader/virtual_usb_bus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelmar::sim {

namespace {

// Device names are this prefix plus the slot id, e.g. id 3 gives "virtual-usb-3"; ids start at 1
// and are never reused.
constexpr const char* kNamePrefix = "virtual-usb-";
constexpr std::uint32_t kDefaultTimeoutMs = 1000;

// The standard device descriptor of a virtual bootloader: full speed,
// the vendor's own device class, one configuration.
constexpr std::uint8_t kDescriptorLength = 18;
constexpr std::uint8_t kDescriptorTypeDevice = 0x01;
constexpr std::uint16_t kBcdUsb = 0x0110;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kMaxPacketSize0 = 64;
constexpr std::uint16_t kBcdDevice = 0x0100;
constexpr std::uint8_t kNoString = 0;
constexpr std::uint8_t kOneConfiguration = 1;

// Lo and Hi split a 16-bit field into its little-endian descriptor bytes, e.g. 0x55E0 gives 0xE0
// then 0x55.
std::uint8_t Lo(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
std::uint8_t Hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// Plain functions for the driver table; each one forwards to the singleton, so the table needs no
// object pointer.
int CDeviceName(std::uint32_t number, char* out, std::uint32_t capacity) {
  return VirtualUsbBus::Instance().DeviceName(number, out, capacity);
}
std::int32_t COpen(const char* name) { return VirtualUsbBus::Instance().Open(name); }
void CClose(std::int32_t handle) { VirtualUsbBus::Instance().Close(handle); }
int CSetTimeout(std::int32_t handle, std::uint32_t read_ms, std::uint32_t write_ms) {
  return VirtualUsbBus::Instance().SetTimeout(handle, read_ms, write_ms);
}
int CDescriptor(std::int32_t handle, std::uint8_t* out) {
  return VirtualUsbBus::Instance().DeviceDescriptor(handle, out);
}
int CWrite(std::int32_t handle, std::uint8_t endpoint, const std::uint8_t* data,
           std::uint32_t* length) {
  return VirtualUsbBus::Instance().Write(handle, endpoint, data, length);
}
int CRead(std::int32_t handle, std::uint8_t endpoint, std::uint8_t* data, std::uint32_t* length) {
  return VirtualUsbBus::Instance().Read(handle, endpoint, data, length);
}
int CSetEventSink(TrelviUsbEventSink sink, void* context) {
  return VirtualUsbBus::Instance().SetEventSink(sink, context);
}

// Positional initialization, so the entries must follow the field order of TrelviUsbDriver.
const TrelviUsbDriver kDriver = {TRELVI_USB_DRIVER_ABI, "virtual", CDeviceName, COpen,
                                 CClose,                CSetTimeout, CDescriptor, CWrite,
                                 CRead,                 CSetEventSink};

}  // namespace

VirtualUsbBus& VirtualUsbBus::Instance() {
  // The function-local static is initialized once, thread-safely, on first use, so the environment
  // variable is read at that moment.
  static VirtualUsbBus* bus = new VirtualUsbBus;  // outlives every thread that uses it
  return *bus;
}

const TrelviUsbDriver* VirtualUsbBus::Driver() { return &kDriver; }

// When the text is malformed, ConfigureFromText plugs nothing, so the bus starts empty and only
// the message on stderr tells why.
VirtualUsbBus::VirtualUsbBus() {
  const char* text = std::getenv(kVirtualUsbVariable);
  if (text == nullptr || *text == '\0') return;
  std::string error;
  if (!ConfigureFromText(text, error)) {
    std::fprintf(stderr, "%s: %s\n", kVirtualUsbVariable, error.c_str());
  }
}

VirtualUsbBus::Slot* VirtualUsbBus::Find(int id) {
  auto it = std::find_if(slots_.begin(), slots_.end(), [id](const Slot& s) { return s.id == id; });
  return it == slots_.end() ? nullptr : &*it;
}

const VirtualUsbBus::Slot* VirtualUsbBus::Find(int id) const {
  auto it = std::find_if(slots_.begin(), slots_.end(), [id](const Slot& s) { return s.id == id; });
  return it == slots_.end() ? nullptr : &*it;
}

// Returns the slot only while it still exists, is present and is bound to this very handle. Note
// that *open is filled before that check, so callers must test the return value before using it.
VirtualUsbBus::Slot* VirtualUsbBus::SlotOf(std::int32_t handle, OpenHandle** open) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return nullptr;
  if (open != nullptr) *open = &it->second;
  Slot* slot = Find(it->second.id);
  return slot != nullptr && slot->present && slot->handle == handle ? slot : nullptr;
}

// Calls the sink once per event, e.g. twice when a scan makes two devices appear; a count of 0 or
// no sink calls nothing. Callers release mutex_ first, so a sink that calls back into the bus
// cannot deadlock on it.
void VirtualUsbBus::Report(std::uint32_t event, unsigned count) {
  std::lock_guard lock(sink_mutex_);
  for (unsigned i = 0; i < count && sink_ != nullptr; ++i) sink_(sink_context_, event);
}

int VirtualUsbBus::Plug(const VirtualUsbDeviceConfig& config,
                        std::shared_ptr<VirtualBootloader> device) {
  int id = 0;
  bool present = false;
  {
    std::lock_guard lock(mutex_);
    Slot slot;
    slot.id = id = next_id_++;
    slot.name = kNamePrefix + std::to_string(id);
    slot.config = config;
    // A null device gets a fresh bootloader built from config.chip.
    slot.device = device ? std::move(device) : std::make_shared<VirtualBootloader>(config.chip);
    slot.present = present = config.appear_after_scans == 0;
    // For example, with scans_ at 4 and appear_after_scans 2, the device becomes present during
    // scan 6, that is, after two more listings that start at number 0.
    slot.appear_at_scan = scans_ + config.appear_after_scans;
    slots_.push_back(std::move(slot));
  }
  if (present) Report(TRELVI_USB_EVENT_ARRIVAL, 1);
  return id;
}

bool VirtualUsbBus::Unplug(int id) {
  bool was_present = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(slots_.begin(), slots_.end(), [id](const Slot& s) { return s.id == id; });
    if (it == slots_.end()) return false;
    was_present = it->present;
    // The handle entry stays in handles_. SlotOf fails for it from now on, and Close later just
    // erases the entry.
    slots_.erase(it);
  }
  // Wakes readers blocked in Read, so they see their slot gone and return 0 at once instead of
  // waiting out their timeout.
  replies_.notify_all();
  if (was_present) Report(TRELVI_USB_EVENT_REMOVAL, 1);
  return true;
}

// next_id_ and next_handle_ are not reset, so ids and handles keep growing across resets.
void VirtualUsbBus::Reset() {
  {
    std::lock_guard lock(mutex_);
    slots_.clear();
    handles_.clear();
    scans_ = 0;
  }
  replies_.notify_all();
}

std::shared_ptr<VirtualBootloader> VirtualUsbBus::Device(int id) const {
  std::lock_guard lock(mutex_);
  const Slot* slot = Find(id);
  return slot != nullptr ? slot->device : nullptr;
}

std::string VirtualUsbBus::NameOf(int id) const {
  std::lock_guard lock(mutex_);
  const Slot* slot = Find(id);
  return slot != nullptr ? slot->name : std::string();
}

std::vector<int> VirtualUsbBus::Present() const {
  std::lock_guard lock(mutex_);
  std::vector<int> ids;
  for (const auto& s : slots_) {
    if (s.present) ids.push_back(s.id);
  }
  return ids;
}

std::uint32_t VirtualUsbBus::Scans() const {
  std::lock_guard lock(mutex_);
  return scans_;
}

std::vector<UsbTransfer> VirtualUsbBus::Transfers(int id) const {
  std::lock_guard lock(mutex_);
  const Slot* slot = Find(id);
  return slot != nullptr ? slot->log : std::vector<UsbTransfer>{};
}

bool VirtualUsbBus::IsOpen(int id) const {
  std::lock_guard lock(mutex_);
  const Slot* slot = Find(id);
  return slot != nullptr && slot->handle != -1;
}

// Number 0 counts as a new scan and first promotes every device whose appear_at_scan is due. The
// number then indexes present devices in plug order: with A present, B pending and C present,
// number 1 names C. The name is truncated to capacity by snprintf. Returns 0 past the end.
int VirtualUsbBus::DeviceName(std::uint32_t number, char* out, std::uint32_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  unsigned arrived = 0;
  int found = 0;
  {
    std::lock_guard lock(mutex_);
    if (number == 0) {
      ++scans_;
      for (auto& s : slots_) {
        if (!s.present && scans_ >= s.appear_at_scan) {
          s.present = true;
          ++arrived;
        }
      }
    }
    std::uint32_t index = 0;
    for (const auto& s : slots_) {
      if (!s.present) continue;
      if (index++ == number) {
        std::snprintf(out, capacity, "%s", s.name.c_str());
        found = 1;
        break;
      }
    }
  }
  Report(TRELVI_USB_EVENT_ARRIVAL, arrived);
  return found;
}

// Only a present device can be opened, and only by one handle at a time. Handle numbers are never
// reused, so a stale handle cannot reach a reopened device.
std::int32_t VirtualUsbBus::Open(const char* name) {
  if (name == nullptr) return -1;
  std::lock_guard lock(mutex_);
  for (auto& s : slots_) {
    if (!s.present || s.name != name) continue;
    if (s.handle != -1) return -1;  // claimed by another handle: exclusive access
    const std::int32_t handle = next_handle_++;
    // The table entry first: if it cannot be made, the device stays free.
    handles_[handle] = OpenHandle{s.id, kDefaultTimeoutMs, kDefaultTimeoutMs};
    s.handle = handle;
    s.pending.clear();
    return handle;
  }
  return -1;
}

void VirtualUsbBus::Close(std::int32_t handle) {
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    if (Slot* slot = Find(it->second.id); slot != nullptr && slot->handle == handle) {
      slot->handle = -1;
      slot->pending.clear();
    }
    handles_.erase(it);
  }
  replies_.notify_all();
}

int VirtualUsbBus::SetTimeout(std::int32_t handle, std::uint32_t read_ms, std::uint32_t write_ms) {
  std::lock_guard lock(mutex_);
  OpenHandle* open = nullptr;
  if (SlotOf(handle, &open) == nullptr) return 0;
  open->read_ms = read_ms;
  open->write_ms = write_ms;
  return 1;
}

// Builds the 18-byte device descriptor. Bytes 5 and 6 (subclass, protocol) are zero, and only
// vendor_id and product_id come from the slot's config.
int VirtualUsbBus::DeviceDescriptor(std::int32_t handle, std::uint8_t* out) {
  std::lock_guard lock(mutex_);
  const Slot* slot = SlotOf(handle, nullptr);
  if (slot == nullptr || out == nullptr) return 0;
  const auto& c = slot->config;
  const std::array<std::uint8_t, kDescriptorLength> d = {
      kDescriptorLength,     kDescriptorTypeDevice, Lo(kBcdUsb),         Hi(kBcdUsb),
      kVendorClass,  0,                     0,                   kMaxPacketSize0,
      Lo(c.vendor_id),       Hi(c.vendor_id),       Lo(c.product_id),    Hi(c.product_id),
      Lo(kBcdDevice),        Hi(kBcdDevice),        kNoString,           kNoString,
      kNoString,             kOneConfiguration};
  std::copy(d.begin(), d.end(), out);
  return 1;
}

// *length is read as the request size and set to 0 only on failure. The request is logged, the
// generation is bumped and old replies are dropped under the lock. The bootloader then runs
// without the lock, so a slow Handle does not block other bus calls.
int VirtualUsbBus::Write(std::int32_t handle, std::uint8_t endpoint, const std::uint8_t* data,
                         std::uint32_t* length) {
  if (length == nullptr) return 0;
  std::vector<std::uint8_t> request;
  std::shared_ptr<VirtualBootloader> device;
  int id = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    Slot* slot = SlotOf(handle, nullptr);
    if (slot == nullptr || endpoint != kEndpointOut || data == nullptr) {
      *length = 0;
      return 0;
    }
    request.assign(data, data + *length);
    slot->log.push_back({endpoint, request});
    slot->pending.clear();  // a new request: the device forgets the old reply
    generation = ++slot->generation;
    device = slot->device;
    id = slot->id;
  }
  const BootloaderReply reply = device->Handle(request);
  // A silent reply queues nothing, so the host's next Read times out although the write succeeded.
  if (reply.silent) return 1;
  std::vector<std::uint8_t> bytes = reply.frame;
  if (reply.drop_last_byte && !bytes.empty()) bytes.pop_back();
  {
    std::lock_guard lock(mutex_);
    Slot* slot = Find(id);
    // The reply is discarded if the device was unplugged, or a newer Write came in while Handle
    // ran.
    if (slot == nullptr || slot->generation != generation) return 1;
    // Every piece of one reply becomes ready at the same moment, delay_ms from now; the pieces are
    // read in queue order.
    const auto ready_at = Clock::now() + std::chrono::milliseconds(reply.delay_ms);
    for (auto& part : SplitReply(bytes, reply.pieces)) slot->pending.push_back({std::move(part), ready_at});
  }
  replies_.notify_all();
  return 1;
}

// Each successful Read returns bytes from the front piece only, at most the caller's buffer size.
// For example, a 10-byte piece read with room 4 yields 4 bytes, and the next Read yields the
// remaining 6.
int VirtualUsbBus::Read(std::int32_t handle, std::uint8_t endpoint, std::uint8_t* data,
                        std::uint32_t* length) {
  if (length == nullptr) return 0;
  const std::uint32_t room = *length;
  *length = 0;
  std::unique_lock lock(mutex_);
  OpenHandle* open = nullptr;
  if (SlotOf(handle, &open) == nullptr || data == nullptr) return 0;
  // The deadline comes from this handle's read_ms, which is 1000 ms unless SetTimeout changed it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(open->read_ms);
  for (;;) {
    Slot* slot = SlotOf(handle, nullptr);
    if (slot == nullptr) return 0;  // unplugged or closed meanwhile
    const std::uint8_t wanted = slot->config.reply_endpoint;
    // With reply_endpoint 0, replies can be read on 0x82 or 0x83; otherwise they can be read only
    // on that endpoint.
    const bool served = wanted == 0 ? (endpoint == kEndpointIn || endpoint == kEndpoint3In)
                                    : endpoint == wanted;
    const auto now = Clock::now();
    if (served && !slot->pending.empty() && slot->pending.front().ready_at <= now && room > 0) {
      Piece& piece = slot->pending.front();
      const std::size_t n = std::min<std::size_t>(room, piece.bytes.size());
      std::copy_n(piece.bytes.begin(), n, data);
      slot->log.push_back({endpoint, {piece.bytes.begin(), piece.bytes.begin() + static_cast<long>(n)}});
      piece.bytes.erase(piece.bytes.begin(), piece.bytes.begin() + static_cast<long>(n));
      if (piece.bytes.empty()) slot->pending.pop_front();
      *length = static_cast<std::uint32_t>(n);
      return 1;
    }
    if (now >= deadline) {
      // A timed-out read is logged as an empty transfer, which is how a test tells it apart from a
      // received reply.
      slot->log.push_back({endpoint, {}});
      return 0;
    }
    auto wake = deadline;
    if (served && !slot->pending.empty()) wake = std::min(wake, slot->pending.front().ready_at);
    // Sleeps until the deadline or until the front piece becomes ready, whichever is earlier.
    // Write, Close and Unplug also wake it, and the loop rechecks everything after each wakeup.
    replies_.wait_until(lock, wake);
  }
}

// Replaces any earlier sink; a null sink turns reports off, since Report checks for it.
int VirtualUsbBus::SetEventSink(TrelviUsbEventSink sink, void* context) {
  std::lock_guard lock(sink_mutex_);
  sink_ = sink;
  sink_context_ = context;
  return 1;
}

}  // namespace pelmar::sim

// Default visibility keeps this symbol exported, so the USB layer can find the plug-in's entry
// point by name.
extern "C" __attribute__((visibility("default"))) const TrelviUsbDriver* TrelviUsbDriverEntry(void) {
  return pelmar::sim::VirtualUsbBus::Driver();
}
