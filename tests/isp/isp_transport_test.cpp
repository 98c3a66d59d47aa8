// Opening devices and moving frames: the open-failure report, serial line
// settings, boot and reset lines, the adapter's GPIO lines, the serial
// framing checks, the quick-probe header read, the USB endpoint and the
// re-power answer.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <thread>

#include "isp/core/isp_commands.h"
#include "isp/core/serial_lines.h"
#include "isp/core/transport.h"
#include "isp/os/serial_port.h"
#include "isp_device_fixture.h"
#include "tests/support/recording_adapter_gpio.h"
#include "tests/support/recording_serial_lines.h"

namespace isp_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using trelvi::os::SerialLine;
using pelmar::sim::BootloaderFaults;

// The end command byte. It is used below in raw wire frames and as the command a fault refuses.
constexpr uint8_t kEnd = 0xA2;

// Shares IspDeviceTest's setup, slot helpers and message capture.
class IspTransport : public IspDeviceTest {};

TEST_F(IspTransport, UsbOpenFailureIsReportedOncePerRunOfFailures) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  SetSlot(0, "virtual-usb-missing");
  const int present = bus().Plug({kChip14.device});
  SetSlot(1, bus().NameOf(present));

  // Two failed opens in a row produce a single message.
  EXPECT_FALSE(trelvi::OpenDevice(Slot(0)));
  EXPECT_FALSE(trelvi::OpenDevice(Slot(0)));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Faile to Open USBDevice!"});
  EXPECT_EQ(Messages()[0].kind, TRELVI_MESSAGE_ERROR);

  // A good open ends the run; the next failure is reported again.
  ASSERT_TRUE(trelvi::OpenDevice(Slot(1)));
  EXPECT_TRUE(bus().IsOpen(present));
  trelvi::CloseDeviceSlot(Slot(1));
  EXPECT_FALSE(bus().IsOpen(present));
  EXPECT_FALSE(trelvi::OpenDevice(Slot(0)));
  EXPECT_EQ(Messages().size(), 2u);
  // A failed open leaves the slot's handle closed.
  EXPECT_EQ(state().slots[0].Handle, trelvi::kClosedHandle);
}

TEST_F(IspTransport, SerialOpenFailureNamesErrorAndPathOnceAndEmptySlotBorrowsTheFirstPath) {
  OpenSerial(kChip14, {}, false);
  SetSlot(1, "/nonexistent/ttyISP");
  EXPECT_FALSE(trelvi::OpenDevice(Slot(1)));
  EXPECT_FALSE(trelvi::OpenDevice(Slot(1)));
  // The message carries the error number and the path. The repeated failure adds nothing.
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Faile to Open SerialPort(Err:2 Dev:/nonexistent/ttyISP!"});
  EXPECT_EQ(state().slots[1].Handle, trelvi::kClosedHandle);

  // A slot without a path retries with slot 0's.
  SetSlot(2, "");
  EXPECT_TRUE(trelvi::OpenDevice(Slot(2)));
  EXPECT_NE(state().slots[2].Handle, trelvi::kClosedHandle);
}

TEST_F(IspTransport, SerialLineRateFollowsSeriesAndType) {
  struct Case {
    Chip chip;
    uint32_t baud;
  };
  // A series 0x12 chip, which runs at the lower rate like type 0x51.
  const Chip chip12 = {2, 0x44, {0x12, 0x44, 0xF000, 0x400}};
  for (const Case& c : {Case{kChip1155, 115200}, Case{kChip1151, 57600}, Case{chip12, 57600},
                        Case{kChip14, 115200}}) {
    SCOPED_TRACE(c.baud);
    OpenSerial(c.chip);
    trelvi::os::SerialLineSettings line;
    ASSERT_TRUE(trelvi::os::GetSerialLine(static_cast<int>(state().slots[0].Handle), line));
    EXPECT_EQ(line.baud, c.baud);
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_EQ(line.stop_bits, 1);
    // Timeouts are the same for every case; only the baud rate varies.
    const trelvi::os::SerialTimeouts t = trelvi::os::GetSerialTimeouts(static_cast<int>(state().slots[0].Handle));
    EXPECT_EQ(t.read_interval_ms, 10u);
    EXPECT_EQ(t.read_per_byte_ms, 20u);
    EXPECT_EQ(t.write_per_byte_ms, 50u);
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

// A handle is closed the way it was opened, whatever interface the options
// name by the time it is closed: a serial descriptor is not handed to the USB
// layer, nor a USB handle number to close() (where it would name an
// unrelated descriptor of the process).
TEST_F(IspTransport, ASlotIsClosedTheWayItWasOpenedAfterTheInterfaceChanged) {
  auto serial_device = OpenSerial(kChip14);
  // The raw descriptor is kept to check that it is closed afterwards: fcntl with F_GETFD fails on
  // a descriptor that is not open.
  const int fd = static_cast<int>(state().slots[0].Handle);
  ASSERT_NE(fcntl(fd, F_GETFD), -1);
  // The interface in the options changes before the close, which must still follow the way the
  // slot was opened.
  Select(kChip14, TRELVI_INTERFACE_USB);
  EXPECT_EQ(Trelvi_CloseDevice(0), 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the serial port was closed, not leaked";
  EXPECT_EQ(state().slots[0].Handle, trelvi::kClosedHandle);

  OpenUsb(kChip14);
  ASSERT_TRUE(bus().IsOpen(usb_id_));
  Select(kChip14, TRELVI_INTERFACE_SERIAL);
  EXPECT_EQ(Trelvi_CloseDevice(0), 1);
  EXPECT_FALSE(bus().IsOpen(usb_id_)) << "the USB device was released";
  EXPECT_EQ(state().slots[0].Handle, trelvi::kClosedHandle);
}

class IspLines : public IspTransport {
 protected:
  void SetUp() override {
    IspTransport::SetUp();
    trelvi::os::InstallSerialControlLines(&lines);
  }
  void TearDown() override {
    trelvi::os::InstallSerialControlLines(nullptr);
    IspTransport::TearDown();
  }
  // Drops the timestamps and keeps only the line and its new state.
  std::vector<std::pair<SerialLine, bool>> Steps() const {
    std::vector<std::pair<SerialLine, bool>> steps;
    for (const auto& c : lines.Changes()) steps.emplace_back(c.line, c.on);
    return steps;
  }
  trelvi::os::RecordingSerialLines lines;
};

TEST_F(IspLines, BootLinesPulseForTheLineBootedFamiliesOnly) {
  IspOptions boot_lines{};
  boot_lines.SerialBootLines = 1;
  OpenSerial(kChip14, boot_lines);
  using S = SerialLine;
  // DTR goes low, RTS pulses high twice, and then both lines are lowered when the port is
  // prepared.
  const std::vector<std::pair<S, bool>> expected = {
      {S::kDtr, false}, {S::kRts, true}, {S::kRts, false}, {S::kRts, true}, {S::kRts, false},
      {S::kDtr, false}, {S::kRts, false}};  // the last two: both lines low when the port is prepared
  EXPECT_EQ(Steps(), expected);
  const auto changes = lines.Changes();
  constexpr std::size_t kLastPulse = 4;
  // Each of the first five changes comes at least 10 ms after the one before it.
  for (std::size_t i = 1; i <= kLastPulse; ++i) {
    EXPECT_GE(changes[i].at - changes[i - 1].at, milliseconds(10)) << i;
  }
  // At least 100 ms passes after the last RTS change before the lines are lowered.
  EXPECT_GE(changes[kLastPulse + 1].at - changes[kLastPulse].at, milliseconds(100));
  trelvi::CloseDeviceSlot(Slot(0));

  // Series 0x11 is not booted by the lines: they only go low.
  lines.Clear();
  // A series 0x11 chip gets only the two final low steps.
  OpenSerial(kChip1155, boot_lines);
  EXPECT_EQ(Steps(), (std::vector<std::pair<S, bool>>{{S::kDtr, false}, {S::kRts, false}}));
}

// The system raises DTR and RTS when it opens a port; a board whose reset
// hangs on DTR would stay in reset. Every open leaves both low.
TEST_F(IspLines, EveryOpenLeavesDtrAndRtsLow) {
  struct Case {
    const char* name;
    Chip chip;
    uint32_t boot_lines;
  };
  const Case cases[] = {{"line-booted family, lines off", kChip14, 0},
                        {"line-booted family, lines on", kChip14, 1},
                        {"series 0x11, lines off", kChip1151, 0},
                        {"series 0x11, lines on", kChip1151, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.Clear();
    IspOptions extra{};
    extra.SerialBootLines = c.boot_lines;
    OpenSerial(c.chip, extra);
    std::map<SerialLine, bool> last;
    // Keeps the last state seen for each line; both must end low.
    for (const auto& change : lines.Changes()) last[change.line] = change.on;
    EXPECT_EQ(last, (std::map<SerialLine, bool>{{SerialLine::kDtr, false}, {SerialLine::kRts, false}}));
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

TEST_F(IspLines, FailingBootLineStepFailsTheOpenWithItsMessage) {
  IspOptions boot_lines{};
  boot_lines.SerialBootLines = 1;
  OpenSerial(kChip17, boot_lines, false);
  // Makes a line change fail. No further change follows it, so three are recorded.
  lines.FailAt(2);
  EXPECT_FALSE(trelvi::OpenDevice(Slot(0)));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Failed to EnterBrixBootMode"});
  EXPECT_EQ(state().slots[0].Handle, trelvi::kClosedHandle);
  EXPECT_EQ(lines.Changes().size(), 3u);
}

TEST_F(IspLines, ResetByLinesLowersRtsThenRaisesDtr) {
  OpenSerial(kChip14);
  lines.Clear();
  ASSERT_TRUE(trelvi::ResetByLines(state().slots[0].Handle));
  const auto changes = lines.Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(Steps(), (std::vector<std::pair<SerialLine, bool>>{{SerialLine::kRts, false},
                                                               {SerialLine::kDtr, true}}));
  // At least 100 ms between lowering RTS and raising DTR.
  EXPECT_GE(changes[1].at - changes[0].at, milliseconds(100));
}

// Same install and uninstall pattern as IspLines, here for the adapter's GPIO.
class IspAdapterGpio : public IspTransport {
 protected:
  void SetUp() override {
    IspTransport::SetUp();
    trelvi::os::InstallAdapterGpio(&gpio);
  }
  void TearDown() override {
    trelvi::os::InstallAdapterGpio(nullptr);
    IspTransport::TearDown();
  }
  trelvi::os::RecordingAdapterGpio gpio;
};

TEST_F(IspAdapterGpio, Port5UsesResetLine21BootLine15AndLamp14) {
  using Call = trelvi::os::RecordingAdapterGpio::Call;
  using Sets = std::vector<std::pair<uint32_t, uint32_t>>;
  IspOptions adapter{};
  adapter.PortGpioControl = 1;
  auto device = OpenSerial(kChip17, adapter, false);
  // The adapter port is set on the slot before the open, which picks the lines listed in the test
  // name.
  state().slots[0].AdapterPort = 5;
  ASSERT_TRUE(trelvi::OpenDevice(Slot(0)));
  // Series 0x17 boots with the lines high; then reset is released.
  EXPECT_EQ(gpio.LineSets(), (Sets{{21, 1}, {15, 1}, {21, 1}}));
  const auto records = gpio.Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].call, Call::kReadProperty);
  EXPECT_EQ(records[1].call, Call::kConfigure);
  // The first open reads a property and then configures the group with these values.
  EXPECT_EQ(records[1].config, (trelvi::os::AdapterGpioConfig{-1, 0, -1, 0, -1, 0, 0, 0}));

  // The end command shows the outcome on the lamp: low for a pass, high for a failure.
  gpio.Clear();
  ASSERT_TRUE(trelvi::CmdEnd(Slot(0), 1));
  EXPECT_EQ(gpio.LineSets(), (Sets{{21, 0}, {14, 0}}));
  gpio.Clear();
  BootloaderFaults refuse;
  refuse.refuse_command = kEnd;
  device->SetFaults(refuse);
  EXPECT_FALSE(trelvi::CmdEnd(Slot(0), 1));
  // A refused end command drives the lamp high.
  EXPECT_EQ(gpio.LineSets(), (Sets{{21, 0}, {14, 1}}));
  gpio.Clear();
  EXPECT_FALSE(trelvi::CmdEnd(Slot(0), 0));
  EXPECT_TRUE(gpio.LineSets().empty()) << "value 0 leaves the lamp alone";

  // The group is configured once per enumeration; the older families boot low.
  gpio.Clear();
  // Changing the series between opens switches the boot level to low, and the group is not
  // configured again.
  state().options.ChipSeries = 0x14;
  ASSERT_TRUE(trelvi::OpenDevice(Slot(0)));
  for (const auto& r : gpio.Records()) EXPECT_NE(r.call, Call::kConfigure);
  EXPECT_EQ(gpio.LineSets(), (Sets{{21, 0}, {15, 0}, {21, 1}}));
}

TEST(IspAdapterLines, EveryPortHasItsOwnLines) {
  struct Case {
    uint8_t port;
    uint32_t reset, boot, lamp;
  };
  // Port 13 is given the same lines as port 5.
  for (const Case& c : {Case{0, 8, 1, 0}, Case{3, 11, 7, 6}, Case{4, 20, 13, 12}, Case{5, 21, 15, 14},
                        Case{7, 23, 19, 18}, Case{13, 21, 15, 14}}) {
    const trelvi::AdapterPortLines lines = trelvi::LinesOfPort(c.port);
    EXPECT_EQ(lines.reset, c.reset) << int{c.port};
    EXPECT_EQ(lines.boot, c.boot) << int{c.port};
    EXPECT_EQ(lines.lamp, c.lamp) << int{c.port};
  }
}

// Serial responses as a raw far end writes them, for the cases the virtual
// bootloader cannot produce.
class RawSerialPeer : public IspTransport {
 protected:
  void SetUp() override {
    IspTransport::SetUp();
    std::array<char, 128> name{};
    // The library opens the slave side by its name, and the test reads and writes the master side
    // as the far end.
    ASSERT_EQ(openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
    Select(kChip14, TRELVI_INTERFACE_SERIAL);
    SetSlot(0, name.data());
    ASSERT_TRUE(trelvi::OpenDevice(Slot(0)));
    handle_ = state().slots[0].Handle;
  }
  void TearDown() override {
    // The base teardown runs before the pseudo-terminal ends are closed.
    IspTransport::TearDown();
    close(master_);
    close(slave_);
  }
  void Answer(std::vector<uint8_t> wire) {
    ASSERT_EQ(write(master_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  }
  // 0x55 0xAA, echo, status, length, payload, and the sum of all after the prefix.
  static std::vector<uint8_t> Wire(uint8_t command, std::vector<uint8_t> payload, int checksum_error = 0,
                                   std::size_t declared = SIZE_MAX) {
    // declared can differ from the real payload size, which builds frames whose header lies about
    // their length.
    if (declared == SIZE_MAX) declared = payload.size();
    std::vector<uint8_t> w;
    w.reserve(payload.size() + 7);
    for (uint8_t b : {uint8_t{0x55}, uint8_t{0xAA}, command, uint8_t{0x00}, static_cast<uint8_t>(declared),
                      static_cast<uint8_t>(declared >> 8)}) {
      w.push_back(b);
    }
    for (uint8_t b : payload) w.push_back(b);
    uint8_t sum = 0;
    // The checksum covers everything after the two prefix bytes. For Wire(kEnd, {0, 0}) it is 0xA2
    // + 0 + 2 + 0 + 0 + 0 = 0xA4; checksum_error adds to that sum.
    for (std::size_t i = 2; i < w.size(); ++i) sum = static_cast<uint8_t>(sum + w[i]);
    w.push_back(static_cast<uint8_t>(sum + checksum_error));
    return w;
  }
  // length goes in as the expected size and comes out as the received payload size.
  bool Receive(uint8_t command, uint32_t& length) {
    return trelvi::ReceiveFrame(handle_, command, payload_, length);
  }
  int master_ = -1;
  int slave_ = -1;
  std::intptr_t handle_ = trelvi::kClosedHandle;
  std::array<uint8_t, 1024> payload_{};
};

TEST_F(RawSerialPeer, ResponseChecks) {
  constexpr uint8_t kReadConfig = 0xA7;
  struct Case {
    const char* what;
    uint8_t command;  // the one the host waits for
    std::vector<uint8_t> wire;
    uint32_t expected;
    bool accepted;
    uint32_t length;
  };
  const Case cases[] = {
      {"good", kEnd, Wire(kEnd, {0x00, 0x00}), 2, true, 2},
      {"checksum one too high", kEnd, Wire(kEnd, {0x00, 0x00}, +1), 2, false, 0},
      {"checksum one too low", kEnd, Wire(kEnd, {0x00, 0x00}, -1), 2, false, 0},
      {"another command", kEnd, Wire(0xA3, {0x00, 0x00}), 2, false, 0},
      {"wrong prefix", kEnd, [] { auto w = Wire(kEnd, {0x00, 0x00}); w[1] = 0xAB; return w; }(), 2, false, 0},
      {"shorter than expected", kReadConfig, Wire(kReadConfig, {0x01, 0x00, 1, 2, 3, 4}), 30, false, 0},
      {"shorter, but a refusal", kReadConfig, Wire(kReadConfig, {0xF0, 0x14}), 30, true, 2},
      {"longer than expected", kEnd, Wire(kEnd, {0x00, 0x00, 0x09}), 2, true, 3},
      {"last byte missing", kEnd, [] { auto w = Wire(kEnd, {0x00, 0x00}); w.pop_back(); return w; }(), 2,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears leftovers from the previous case before this answer is written.
    trelvi::os::PurgeSerial(static_cast<int>(handle_));
    Answer(c.wire);
    uint32_t length = c.expected;
    EXPECT_EQ(Receive(c.command, length), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(length, c.length);
    }
    // Gives any bytes this case left behind time to arrive, so the next purge discards them.
    std::this_thread::sleep_for(milliseconds(20));
  }
}

TEST_F(RawSerialPeer, Length1025IsRefusedBeforeThePayloadIsRead) {
  const std::vector<uint8_t> payload(1025, 0x00);
  const auto wire = Wire(kEnd, payload, 0);
  Answer(wire);
  uint32_t length = 2;
  EXPECT_FALSE(Receive(kEnd, length));
  // The payload is still waiting in the port: the header alone was read.
  std::array<uint8_t, 2048> rest{};
  const long n = trelvi::os::ReadSerial(static_cast<int>(handle_), rest.data(), rest.size());
  // Only the 6 header bytes were consumed, so the 1025 payload bytes and the checksum, 1026 in
  // all, are still readable.
  EXPECT_EQ(n, static_cast<long>(wire.size() - 6));

  // 1024 is the largest length taken.
  Answer(Wire(kEnd, std::vector<uint8_t>(1024, 0x00)));
  // Longer timeouts so that the 1024-byte payload can be read in full.
  trelvi::os::SetSerialTimeouts(static_cast<int>(handle_), {10, 5, 200, 5, 200});
  length = 2;
  EXPECT_TRUE(Receive(kEnd, length));
  EXPECT_EQ(length, 1024u);
}

TEST_F(RawSerialPeer, RequestsGoOutWithPrefixAndChecksum) {
  const std::vector<uint8_t> request = {0xA2, 0x01, 0x00, 0x01};
  uint32_t length = static_cast<uint32_t>(request.size());
  ASSERT_TRUE(trelvi::SendFrame(handle_, request.data(), length));
  std::array<uint8_t, 16> wire{};
  std::this_thread::sleep_for(milliseconds(20));
  const ssize_t n = read(master_, wire.data(), wire.size());
  ASSERT_EQ(n, 7);
  EXPECT_EQ((std::vector<uint8_t>(wire.begin(), wire.begin() + n)),
            (std::vector<uint8_t>{0x57, 0xAB, 0xA2, 0x01, 0x00, 0x01, 0xA4}));
}

TEST_F(IspTransport, SerialCarriesSplitRepliesAndDropsBrokenOnes) {
  struct Case {
    const char* what;
    BootloaderFaults faults;
    bool ok;
  };
  BootloaderFaults split, bad_checksum, wrong_echo, short_reply, silent;
  // The reply arrives in three pieces with 5 ms between them and must still be reassembled.
  split.split_reply = 3;
  split.split_gap_ms = 5;
  bad_checksum.bad_checksum = true;
  wrong_echo.wrong_echo = true;
  short_reply.short_reply = true;
  silent.silent = true;
  auto device = OpenSerial(kChip14);
  for (const Case& c : {Case{"whole", {}, true}, Case{"split", split, true},
                        Case{"bad checksum", bad_checksum, false}, Case{"wrong echo", wrong_echo, false},
                        Case{"short", short_reply, false}, Case{"silent", silent, false}}) {
    SCOPED_TRACE(c.what);
    device->SetFaults(c.faults);
    device->ClearLogs();
    EXPECT_EQ(trelvi::CmdEnd(Slot(0), 7), c.ok);
    // Whatever the fault, the device logs exactly one intact end request.
    EXPECT_EQ(device->Commands(), std::vector<uint8_t>{kEnd}) << "the request itself arrives intact";
    trelvi::os::PurgeSerial(static_cast<int>(state().slots[0].Handle));
  }
  // No frame from the library was malformed at the far end.
  EXPECT_EQ(pty_->BadFrames(), 0u);
}

TEST_F(IspTransport, QuickProbeReadsTheIdentifyHeaderOnce) {
  auto device = OpenSerial(kChip14);
  const int fd = static_cast<int>(state().slots[0].Handle);
  // Each read waits 200 ms, and the reply comes after 350 ms, too late for a single read.
  trelvi::os::SetSerialTimeouts(fd, {0, 0, 200, 0, 200});  // each read waits 200 ms
  BootloaderFaults late;
  late.reply_delay_ms = 350;
  device->SetFaults(late);
  uint8_t type = 0;
  trelvi::SeriesCode series{};

  state().quick_probe = true;
  // The quick probe reads the header once and gives up before the late reply.
  EXPECT_FALSE(trelvi::CmdIdentify(Slot(0), type, series));
  // Waits for the late reply to arrive, then purges it so the full identify starts clean.
  std::this_thread::sleep_for(milliseconds(300));  // let the late reply come and go
  trelvi::os::PurgeSerial(fd);

  state().quick_probe = false;
  EXPECT_TRUE(trelvi::CmdIdentify(Slot(0), type, series));
  EXPECT_EQ(type, 0x3F);
  EXPECT_EQ(series, trelvi::SeriesCode{0x14});
}

TEST_F(IspTransport, UsbReadsTheEndpointTheChipAnswersOn) {
  struct Case {
    Chip chip;
    uint8_t endpoint;
  };
  for (const Case& c : {Case{kChip1155, 0x83}, Case{kChip1151, 0x82}, Case{kChip1156, 0x82}}) {
    SCOPED_TRACE(int{c.endpoint});
    bus().Reset();
    pelmar::sim::VirtualUsbDeviceConfig config;
    config.reply_endpoint = c.endpoint;
    OpenUsb(c.chip, config);
    uint8_t type = 0;
    trelvi::SeriesCode series{};
    ASSERT_TRUE(trelvi::CmdIdentify(Slot(0), type, series));
    EXPECT_EQ(type, c.chip.device.type);
    for (const auto& t : bus().Transfers(usb_id_)) {
      // Transfers on any endpoint other than 0x02 must use the chip's reply endpoint.
      if (t.endpoint != 0x02) {
        EXPECT_EQ(t.endpoint, c.endpoint);
      }
    }
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

TEST_F(IspTransport, UsbTakesSplitRepliesAndRefusesShortOrForeignOnes) {
  struct Case {
    const char* what;
    BootloaderFaults faults;
    bool ok;
  };
  BootloaderFaults split, wrong_echo, short_reply, tiny_pieces;
  split.split_reply = 2;
  wrong_echo.wrong_echo = true;
  short_reply.short_reply = true;
  tiny_pieces.split_reply = 3;  // 2 bytes a read: too few to be a response
  auto device = OpenUsb(kChip14);
  for (const Case& c : {Case{"whole", {}, true}, Case{"split", split, true},
                        Case{"wrong echo", wrong_echo, false}, Case{"short", short_reply, false},
                        Case{"tiny pieces", tiny_pieces, false}}) {
    SCOPED_TRACE(c.what);
    device->SetFaults(c.faults);
    EXPECT_EQ(trelvi::CmdEnd(Slot(0), 1), c.ok);
  }
}

TEST_F(IspTransport, ChipThatMustBeRepoweredSaysSoOnlyForItsFamily) {
  BootloaderFaults repower;
  repower.need_repower = true;
  auto device = OpenUsb(kChip1379);
  device->SetFaults(repower);
  // For this family, the re-power answer fails the end command and reports one message.
  EXPECT_FALSE(trelvi::CmdEnd(Slot(0), 1));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"The chip needs to re powered"});
  Messages().clear();
  // The baud command reads the answer the same way and also reports once.
  EXPECT_FALSE(trelvi::CmdSetBaud(Slot(0), 9600));
  EXPECT_EQ(Messages().size(), 1u);
  // The key exchange's answer is not read that way.
  Messages().clear();
  trelvi::CmdExchangeKey(Slot(0));
  EXPECT_TRUE(Messages().empty());

  trelvi::CloseDeviceSlot(Slot(0));
  bus().Reset();
  device = OpenUsb(kChip1377);
  device->SetFaults(repower);
  // The same fault on a chip of another family fails silently.
  EXPECT_FALSE(trelvi::CmdEnd(Slot(0), 1));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(IspTransport, SetPortBaudSwitchesTheOpenPort) {
  auto device = OpenSerial(kChip17);
  // The device is told the new rate first. The host port is switched separately by SetPortBaud.
  ASSERT_TRUE(trelvi::CmdSetBaud(Slot(0), 460800));
  EXPECT_EQ(device->BaudChanges(), std::vector<uint32_t>{460800});
  ASSERT_TRUE(trelvi::SetPortBaud(state().slots[0].Handle, 460800));
  trelvi::os::SerialLineSettings line;
  ASSERT_TRUE(trelvi::os::GetSerialLine(static_cast<int>(state().slots[0].Handle), line));
  EXPECT_EQ(line.baud, 460800u);
  // The pseudo-terminal carries on at any rate.
  EXPECT_TRUE(trelvi::CmdEnd(Slot(0), 1));
}

}  // namespace
}  // namespace isp_test
