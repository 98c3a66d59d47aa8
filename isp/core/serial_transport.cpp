// The serial transport: requests go out as 0x57 0xAB, the frame, the 8-bit
// sum of the frame; responses come as 0x55 0xAA, the frame, the 8-bit sum of
// everything after the prefix. Reads are bounded by the port's time-outs.
// Opening a port runs the boot-entry lines the options ask for; the
// enumeration lists the machine's ports without opening any.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_frame.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/serial_lines.h"
#include "isp/core/serial_poll.h"
#include "isp/core/transport.h"
#include "isp/os/adapter_gpio.h"
#include "isp/os/serial_discovery.h"
#include "isp/os/serial_port.h"
#include "platform/byte_order.h"

namespace trelvi {

namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kRequestPrefix0 = 0x57;
constexpr std::uint8_t kRequestPrefix1 = 0xAB;
constexpr std::uint8_t kReplyPrefix0 = 0x55;
constexpr std::uint8_t kReplyPrefix1 = 0xAA;

constexpr int kReadTries = 3;
constexpr auto kFailedReadPause = milliseconds(1);
constexpr std::size_t kPrefixSize = 2;
constexpr std::size_t kChecksumSize = 1;
// Prefix, command echo, status, 16-bit payload length.
constexpr std::size_t kHeaderSize = kPrefixSize + frame::kResponsePayloadAt;
constexpr std::size_t kHeaderCommandAt = kPrefixSize + frame::kResponseCommandAt;
constexpr std::size_t kHeaderLengthAt = kPrefixSize + frame::kResponseLengthAt;
// A response shorter than expected still counts when its second payload
// byte is this code (the device refused and says so).
constexpr std::uint8_t kShortAnswerCode = 0x14;

constexpr int kOpenTries = 3;
constexpr auto kRetryPause = milliseconds(2);
constexpr auto kAfterBootLines = milliseconds(100);

// Time-outs of a freshly opened port: 10 ms between bytes, 20 ms per byte
// plus 10 ms for a read, 50 ms per byte plus 10 ms for a write.
constexpr os::SerialTimeouts kOpenTimeouts{10, 20, 10, 50, 10};
// Time-outs of a programming run: 10 ms between bytes, 50 ms per byte plus
// 500 ms for a read, 10 ms per byte plus 500 ms for a write.
constexpr os::SerialTimeouts kRunTimeouts{10, 50, 500, 10, 500};

constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kStopBits = 1;

// The adapter groups its ports by eight; each group's lines are configured
// once per enumeration with these arguments.
constexpr std::uint8_t kPortsPerGroup = 8;
constexpr os::AdapterGpioConfig kAdapterGpioConfig = {-1, 0, -1, 0, -1, 0, 0, 0};

constexpr std::uint32_t kSmallBlockSize = 64;
constexpr std::uint32_t kLargeBlockSize = 256;
// The data-flash operations work in 64-byte blocks over a serial port, and
// leave that size in force for what follows.
constexpr std::uint32_t kDataBlockSize = kSmallBlockSize;

bool ValidHandle(std::intptr_t handle) {
  return handle >= 0 && handle <= std::numeric_limits<int>::max();
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Fills `out` with up to `tries` reads; a read that brings nothing costs a
// short pause. True when every byte came.
bool ReadAll(int fd, std::span<std::uint8_t> out, int tries) {
  std::size_t got = 0;
  for (int i = 0; i < tries && got < out.size(); ++i) {
    const long n = os::ReadSerial(fd, out.data() + got, out.size() - got);
    if (n <= 0) {
      std::this_thread::sleep_for(kFailedReadPause);
      continue;
    }
    got += static_cast<std::size_t>(n);
  }
  return got == out.size();
}

bool Send(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length) {
  if (!ValidHandle(handle) || bytes == nullptr) {
    length = 0;
    return false;
  }
  const std::span<const std::uint8_t> request(bytes, length);
  std::vector<std::uint8_t> wire;
  wire.reserve(kPrefixSize + request.size() + kChecksumSize);
  wire.push_back(kRequestPrefix0);
  wire.push_back(kRequestPrefix1);
  wire.insert(wire.end(), request.begin(), request.end());
  wire.push_back(Sum(request));
  const long sent = os::WriteSerial(static_cast<int>(handle), wire.data(), wire.size());
  if (sent != static_cast<long>(wire.size())) {
    length = 0;
    return false;
  }
  return true;
}

bool Receive(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
             std::uint32_t& length) {
  if (!ValidHandle(handle)) return false;
  const int fd = static_cast<int>(handle);
  const bool probe = command == CodeOf(IspCommand::Identify) && IspState().quick_probe.load();

  std::array<std::uint8_t, kHeaderSize> header{};
  if (!ReadAll(fd, header, probe ? 1 : kReadTries)) return false;
  if (header[0] != kReplyPrefix0 || header[1] != kReplyPrefix1 ||
      header[kHeaderCommandAt] != command) {
    return false;
  }
  const std::size_t size = pelmar::get_u16le(header, kHeaderLengthAt);
  if (size > frame::kMaxPayload) return false;  // refused before its payload is read

  std::vector<std::uint8_t> body(size + kChecksumSize);
  if (!ReadAll(fd, body, kReadTries)) return false;
  const std::uint8_t sum = static_cast<std::uint8_t>(
      Sum(std::span(header).subspan(kPrefixSize)) + Sum(std::span(body).first(size)));
  if (sum != body.back()) return false;

  const bool short_answer = size >= 2 && body[1] == kShortAnswerCode;
  if (size < length && !short_answer) return false;
  if (size > payload.size()) return false;
  std::copy_n(body.begin(), size, payload.begin());
  length = static_cast<std::uint32_t>(size);
  return true;
}

// Configures the adapter's GPIO for the port's group once per enumeration,
// then drives the port's boot and reset lines.
void BootThroughAdapter(int fd, std::uint8_t port) {
  IspLibraryState& state = IspState();
  os::AdapterGpio& gpio = os::CurrentAdapterGpio();
  gpio.ReadChipProperty(fd, state.adapter_property);
  bool& configured = port < kPortsPerGroup ? state.adapter_gpio_low_ready : state.adapter_gpio_high_ready;
  if (!configured) configured = gpio.ConfigureGpio(fd, state.adapter_property, kAdapterGpioConfig);
  PortGpioBoot(fd, port, quirks::AdapterBootLevel(StoredSeriesCode(state.options)));
}

// Line settings, time-outs, DTR and RTS low and empty queues.
bool PreparePort(int fd) {
  const IspOptions& options = IspState().options;
  os::SerialLineSettings line;
  if (!os::GetSerialLine(fd, line)) return false;
  line.baud = quirks::SerialBaudOf(StoredSeriesCode(options), options.ChipType);
  line.data_bits = kDataBits;
  line.parity = os::SerialParity::kNone;
  line.stop_bits = kStopBits;
  if (!os::SetSerialLine(fd, line)) return false;
  os::SetSerialTimeouts(fd, kOpenTimeouts);
  // Linux raises both lines when it opens a port; a board whose reset hangs
  // on DTR would be held in reset. A port without modem lines (a
  // pseudo-terminal) refuses both calls, which is harmless.
  os::SetSerialControlLine(fd, os::SerialLine::kDtr, false);
  os::SetSerialControlLine(fd, os::SerialLine::kRts, false);
  os::PurgeSerial(fd);
  return true;
}

// Up to three tries, 2 ms apart; a slot without a path borrows the first
// slot's for its retries.
bool Open(IspDeviceSlot& slot) {
  IspLibraryState& state = IspState();
  std::string path(SlotPath(slot));
  const std::string first_path(SlotPath(state.slots[0]));
  int fd = os::kNoSerialHandle;
  int error = 0;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(kRetryPause);
      if (SlotPath(slot).empty() && first_path.size() > 1) path = first_path;
    }
    fd = os::OpenSerialPort(path, error);
    if (fd != os::kNoSerialHandle) break;
  }
  if (fd == os::kNoSerialHandle) {
    if (state.open_failures == 0) {
      SendMessage(MessageKind::Error, MessageId::SerialOpenFailed, error, path.c_str());
    }
    CloseDeviceSlot(slot);
    ++state.open_failures;
    return false;
  }
  state.open_failures = 0;
  HoldHandle(slot, fd, kSerialTransport);

  const IspOptions& options = state.options;
  if (options.SerialBootLines != 0 && quirks::EntersBootByLines(StoredSeriesCode(options))) {
    if (!EnterBootByLines(fd)) {
      SendMessage(MessageKind::Error, MessageId::EnterBootFailed);
      CloseDeviceSlot(slot);
      return false;
    }
    std::this_thread::sleep_for(kAfterBootLines);
  }
  if (options.PortGpioControl != 0) BootThroughAdapter(fd, slot.AdapterPort);
  if (!PreparePort(fd)) {
    CloseDeviceSlot(slot);
    return false;
  }
  return true;
}

void Close(std::intptr_t handle) { os::CloseSerialPort(Fd(handle)); }

// Lists the ports; none is opened (whether a bootloader answers is found
// out by the operations). A maximum of 0 still lists one port.
std::int32_t ListPorts(const DeviceListing& listing) {
  IspLibraryState& state = IspState();
  for (IspDeviceSlot& slot : state.slots) CloseDeviceSlot(slot);
  state.slots.fill(IspDeviceSlot{});
  state.device_count = 0;
  const std::uint32_t limit = std::max<std::uint32_t>(listing.TableMaximum(), 1);
  for (const std::string& path : os::ListSerialPorts()) {
    if (state.device_count >= limit) break;
    const std::uint32_t index = state.device_count;
    IspDeviceSlot& slot = state.slots[index];
    SetSlotPath(slot, path);
    slot.DeviceIndex = index;
    IspDeviceEntry& record = listing.records[index];
    record.DeviceIndex = index;
    std::memset(record.PortPath, 0, sizeof record.PortPath);
    std::memcpy(record.PortPath, path.data(), std::min(path.size(), sizeof record.PortPath - 1));
    ++state.device_count;
  }
  return static_cast<std::int32_t>(state.device_count);
}

// Series 12 type 0x92 takes larger blocks over a serial port.
std::uint32_t BlockSize(const IspOptions& given) {
  return quirks::TakesLargeSerialBlocks(GivenSeriesNumber(given), given.ChipType) ? kLargeBlockSize
                                                                                  : kSmallBlockSize;
}

void UseRunTimeouts(std::intptr_t handle) { os::SetSerialTimeouts(Fd(handle), kRunTimeouts); }

std::uint32_t PresentRate(std::intptr_t handle) {
  os::SerialLineSettings line;
  return os::GetSerialLine(Fd(handle), line) ? line.baud : 0;
}

// With SerialBootLines, the line-booted families go back to their user
// program by the lines.
void ResetAfterRun(std::intptr_t handle) {
  const IspOptions& options = IspState().options;
  if (options.SerialBootLines != 0 && quirks::ResetsByLinesAfterRun(StoredSeriesCode(options))) {
    ResetByLines(handle);
  }
}

constexpr LineControl kSerialLine = {
    .use_run_timeouts = UseRunTimeouts,
    .set_rate = SetPortBaud,
    .present_rate = PresentRate,
    .reset_after_run = ResetAfterRun,
    .set_lamp = SetPortLamp,
};

}  // namespace

constinit const Transport kSerialTransport = {
    .open = Open,
    .close = Close,
    .send_frame = Send,
    .receive_frame = Receive,
    .list_devices = ListPorts,
    .block_size = BlockSize,
    .take_options = nullptr,
    .watches_arrival = false,
    .run_keeps_open_handle = true,
    .line = &kSerialLine,
    .poll_device = PollSerialPort,
    .program_run = nullptr,
    .data_block_size = kDataBlockSize,
    .identifies_before_data = true,
    .write_data_flash = nullptr,
    .read_data_flash = nullptr,
};

}  // namespace trelvi
