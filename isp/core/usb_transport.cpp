// The USB transport: request frames as one bulk write to endpoint 0x02,
// responses read from 0x82 (or 0x83 for the chips that answer there), at
// most 3 reads each bounded by the handle's read time-out. Devices open
// through the USB probe (usb_probe.h); the enumeration is in
// usb_enumeration.cpp, arrival and removal in device_notify.cpp.
#include "isp/core/usb_transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>

#include "isp/core/chip_quirks.h"
#include "isp/core/device_notify.h"
#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/transport.h"
#include "isp/core/usb_probe.h"
#include "isp/os/usb_layer.h"
#include "platform/byte_order.h"

namespace trelvi {

namespace {

constexpr std::uint32_t kBlockSize = 64;

constexpr int kReadTries = 3;
constexpr auto kFailedReadPause = std::chrono::milliseconds(1);
// A read that leaves fewer bytes than this has no usable response.
constexpr std::size_t kFewestUsefulBytes = 3;
constexpr std::uint8_t kReplyEndpoint3 = 3;
// A non-zero result byte followed by one of these codes ends a response at
// once: the device refused and sends nothing more.
constexpr std::uint8_t kEarlyEndCode1 = 0x14;
constexpr std::uint8_t kEarlyEndCode2 = 0x15;
// What a chip that must be powered again answers: a 2-byte payload whose
// result byte is 0xFD (to anything but the key exchange).
constexpr std::uint8_t kRepowerLength = 2;
constexpr std::uint8_t kRepowerResult = 0xFD;

using Reply = std::array<std::uint8_t, frame::kResponsePayloadAt + frame::kMaxPayload>;

bool ValidHandle(std::intptr_t handle) {
  return handle > 0 && handle <= std::numeric_limits<std::int32_t>::max();
}

bool EndsEarly(const Reply& reply, std::size_t total) {
  if (total < frame::kResponsePayloadAt + 2) return false;
  const std::uint8_t result = reply[frame::kResponsePayloadAt];
  const std::uint8_t code = reply[frame::kResponsePayloadAt + 1];
  return result != 0 && (code == kEarlyEndCode1 || code == kEarlyEndCode2);
}

bool AsksForRepower(const Reply& reply, std::size_t total) {
  const IspOptions& options = IspState().options;
  if (!quirks::ReportsRepowerNeed(StoredSeriesCode(options), options.ChipType)) return false;
  if (total < frame::kResponsePayloadAt + 1) return false;
  return reply[frame::kResponseCommandAt] != CodeOf(IspCommand::KeyExchange) &&
         reply[frame::kResponseLengthAt] == kRepowerLength &&
         reply[frame::kResponsePayloadAt] == kRepowerResult;
}

// Complete once the payload its own length field announces has arrived.
bool Complete(const Reply& reply, std::size_t total) {
  if (total < frame::kResponsePayloadAt) return false;
  return total >= frame::kResponsePayloadAt + pelmar::get_u16le(reply, frame::kResponseLengthAt);
}

bool Send(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length) {
  if (!ValidHandle(handle) || bytes == nullptr) {
    length = 0;
    return false;
  }
  const std::uint32_t asked = length;
  return os::UsbWriteData(static_cast<std::int32_t>(handle), bytes, length) && length == asked;
}

bool Receive(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
             std::uint32_t& length) {
  if (!ValidHandle(handle)) return false;
  const auto usb = static_cast<std::int32_t>(handle);
  const IspOptions& options = IspState().options;
  const bool endpoint3 = quirks::RepliesOnEndpoint3(StoredSeriesCode(options), options.ChipType);

  Reply reply{};
  const std::size_t expected =
      std::min<std::size_t>(std::size_t{length} + frame::kResponsePayloadAt, reply.size());
  std::size_t total = 0;
  for (int read = 0; read < kReadTries && total < expected; ++read) {
    auto got = static_cast<std::uint32_t>(reply.size() - total);
    const bool ok = endpoint3 ? os::UsbReadEndpoint(usb, kReplyEndpoint3, reply.data() + total, got)
                              : os::UsbReadData(usb, reply.data() + total, got);
    if (!ok) {
      std::this_thread::sleep_for(kFailedReadPause);
      continue;
    }
    total += got;
    if (total < kFewestUsefulBytes) return false;
    if (EndsEarly(reply, total)) break;
    if (!endpoint3 && AsksForRepower(reply, total)) {
      SendMessage(MessageKind::Error, MessageId::ChipNeedsRepower);
      return false;
    }
    if (Complete(reply, total)) break;
  }

  if (total < frame::kResponsePayloadAt || reply[frame::kResponseCommandAt] != command) return false;
  const std::size_t size = pelmar::get_u16le(reply, frame::kResponseLengthAt);
  // Never hand out bytes that did not arrive, nor more than the caller has room for.
  if (frame::kResponsePayloadAt + size > total || size > payload.size()) return false;
  std::copy_n(reply.begin() + frame::kResponsePayloadAt, size, payload.begin());
  length = static_cast<std::uint32_t>(size);
  return true;
}

// A run of failed opens is reported once; a good open ends the run.
bool Open(IspDeviceSlot& slot) {
  IspLibraryState& state = IspState();
  if (!OpenUsbInto(slot, SlotPath(slot))) {
    if (state.open_failures == 0) SendMessage(MessageKind::Error, MessageId::UsbOpenFailed);
    ++state.open_failures;
    return false;
  }
  state.open_failures = 0;
  return true;
}

void Close(std::intptr_t handle) { os::UsbClose(static_cast<std::int32_t>(handle)); }

std::uint32_t BlockSize(const IspOptions& /*given*/) { return kBlockSize; }

void TakeOptions(const IspOptions& given) { UpdateDeviceNotification(given.DeviceNotify != 0); }

}  // namespace

constinit const Transport kUsbTransport = {
    .open = Open,
    .close = Close,
    .send_frame = Send,
    .receive_frame = Receive,
    .list_devices = ListUsbBootloaders,
    .block_size = BlockSize,
    .take_options = TakeOptions,
    .watches_arrival = true,
    .run_keeps_open_handle = false,
    .line = nullptr,
    .poll_device = nullptr,
    .program_run = nullptr,
    .data_block_size = 0,
    .identifies_before_data = false,
    .write_data_flash = nullptr,
    .read_data_flash = nullptr,
};

}  // namespace trelvi
