// Data flash and OTP through the library's C interface, each test on a copy
// of the library just loaded, against virtual bootloaders on the virtual USB
// bus (loaded as the library's USB driver) and behind pseudo-terminals:
// chunks, clipping, erase blocks, the closing write, refusals, and what the
// device holds afterwards. The network's variants are in isp_network_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fresh_library.h"
#include "isp/os/serial_discovery.h"
#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"

namespace {

using pelmar::sim::BootloaderFaults;
using pelmar::sim::DataErase;
using pelmar::sim::OtpBlock;
using pelmar::sim::VirtualBootloader;
using pelmar::sim::VirtualChip;
using pelmar::sim::VirtualUsbBus;
using pelmar::sim::VirtualUsbDeviceConfig;
using Bytes = std::vector<uint8_t>;
using Sizes = std::vector<std::size_t>;
using std::chrono::milliseconds;

// Drives data-flash and OTP writes and reads through a freshly loaded copy of the library, then
// checks both what the virtual bootloader logged and what it now holds. Each test plugs one device
// and enumerates it, so device index 0 is the only valid index. The device's logs are cleared
// first, so its request, erase and write records hold only the operation under test. Library
// messages reach a plain callback that appends to one process-wide list, which SetUp clears. The
// helpers below pull chunk sizes out of raw request frames by their first byte.
constexpr uint8_t kProgramData = 0xAA;
constexpr uint8_t kReadData = 0xAB;
constexpr uint8_t kWriteOtp = 0xC3;
constexpr uint8_t kReadOtp = 0xC4;

// One callback invocation: the message kind and its text, copied out of the pointer the library
// passed.
struct Message {
  int32_t kind;
  std::u16string text;
};
// A function-local static, because the callback receives no context pointer; the list outlives
// each test, so SetUp clears it.
std::vector<Message>& Received() {
  static std::vector<Message> messages;
  return messages;
}
void Record(int32_t kind, const TrelviChar16* text) { Received().push_back({kind, text}); }

// Widens each char to one UTF-16 unit, which is correct only for ASCII input such as the expected
// texts and pseudo-terminal paths.
std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::vector<std::u16string> Texts() {
  std::vector<std::u16string> texts;
  for (const Message& m : Received()) texts.push_back(m.text);
  return texts;
}

// The i >> 8 term keeps blocks 256 bytes apart from being equal, since 13 * i alone repeats every
// 256 bytes. Byte 0 is 7, byte 1 is 20 and byte 256 is (7 + 3328 + 1) & 0xFF = 8, so data landing
// at a shifted offset fails Holds.
Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(7 + 13 * i + (i >> 8));
  return bytes;
}

// Data bytes of each data-flash program request, and the count of each read
// request, in the order the device received them.
Sizes ProgramSizes(const VirtualBootloader& device) {
  Sizes sizes;
  for (const Bytes& r : device.Requests()) {
    // A program request carries 3 header bytes and 5 more before its data. A 56-byte chunk is
    // therefore a 64-byte frame, and the closing write, an 8-byte frame, counts as 0.
    if (r[0] == kProgramData) sizes.push_back(r.size() - 3 - 5);
  }
  return sizes;
}
Sizes ReadSizes(const VirtualBootloader& device) {
  Sizes sizes;
  for (const Bytes& r : device.Requests()) {
    // The requested count is little-endian in bytes 7 and 8; a 58-byte read has r[7] = 0x3A and
    // r[8] = 0.
    if (r[0] == kReadData) sizes.push_back(static_cast<std::size_t>(r[7] | (r[8] << 8)));
  }
  return sizes;
}

// Checks the size first so that std::equal never reads past the end of area when the region is
// shorter than at plus the data.
bool Holds(const Bytes& area, uint32_t at, const Bytes& data) {
  return area.size() >= at + data.size() && std::equal(data.begin(), data.end(), area.begin() + at);
}

class IspDataFlash : public ::testing::Test {
 protected:
  // Set once before any test, so each freshly loaded library picks the virtual USB bus as its USB
  // driver.
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override {
    // Unplugs every virtual device left by an earlier test, so each test's first Plug starts from
    // an empty bus.
    bus.Reset();
    Received().clear();
  }
  void TearDown() override {
    bus.Reset();
    // Only the serial tests set the port list. Removing it keeps later tests from enumerating a
    // pseudo-terminal that no longer exists.
    unsetenv(trelvi::os::kSerialPortsVariable);
  }

  // Plugs a device, selects its chip over USB and enumerates it as index 0.
  std::shared_ptr<VirtualBootloader> PlugOverUsb(const VirtualChip& chip, uint8_t series_number, uint8_t type) {
    VirtualUsbDeviceConfig config;
    config.chip = chip;
    usb_id = bus.Plug(config);
    Select(TRELVI_INTERFACE_USB, series_number, type);
    EXPECT_EQ(Enumerate(), 1);
    auto device = bus.Device(usb_id);
    // Enumeration has already talked to the device; clearing here leaves the logs to the operation
    // the test runs next.
    device->ClearLogs();
    return device;
  }

  void Select(uint32_t interface_type, uint8_t series_number, uint8_t type, uint32_t language = 0) {
    IspOptions options{};
    options.InterfaceType = interface_type;
    options.ChipSeries = series_number;
    options.ChipType = type;
    options.Language = language;
    options.MessageCallback = Record;
    // ASSERT_EQ in a void helper returns only from Select, so a refused selection fails the test
    // while the caller carries on.
    ASSERT_EQ(lib.SetIspOption(&options), 1);
  }

  int32_t Enumerate() {
    uint8_t series = 0;
    uint8_t type = 0;
    uint32_t zero = 0;
    // At most 10 records are asked for; the tests compare the count returned, 1 for a single
    // plugged device.
    return lib.EnumDevices(records, 10, &series, &type, &zero);
  }

  int32_t Write(uint32_t address, const Bytes& data, uint32_t& length, uint32_t erase_only = 0) {
    // An empty vector goes as a null pointer, as an erase-only call would pass it. length is in
    // and out, so the caller sees the clipped count.
    return lib.WriteDataFlash(0, address, &length, data.empty() ? nullptr : data.data(), erase_only);
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  FreshLibrary lib;
  IspDeviceEntry records[32]{};
  int usb_id = 0;
};

// Series 0x12 type 0x44: 1 KB of data flash, and a closing write.
const VirtualChip kSeries12 = {0x12, 0x44, 0xF000, 0x400};
// Series 0x13 type 0x77: 2 KB of data flash, no closing write.
const VirtualChip kSeries13 = {0x13, 0x77, 0x20000, 0x800};

// The 200 bytes go as 56 + 56 + 56 + 32, then the empty closing write at 0x40 + 200 = 0x108, with
// one erase block for all of them. They come back as 58 + 58 + 58 + 26, and the device is closed
// after each call.
TEST_F(IspDataFlash, OverUsbWritesIn56ByteChunksReadsIn58AndClosesTheWrite) {
  auto device = PlugOverUsb(kSeries12, 2, 0x44);
  const Bytes data = Pattern(200);
  uint32_t length = 200;
  ASSERT_EQ(Write(0x40, data, length), 1);
  EXPECT_EQ(length, 200u);
  EXPECT_TRUE(Holds(device->DataFlash(), 0x40, data));
  EXPECT_EQ(device->DataErases(), (std::vector<DataErase>{{0x40, 1}}));
  EXPECT_EQ(ProgramSizes(*device), (Sizes{56, 56, 56, 32, 0}));
  EXPECT_EQ(device->EmptyDataWrites(), std::vector<uint32_t>{0x40 + 200});
  EXPECT_EQ(device->Commands().front(), 0xA3);  // the key first: no identify over USB
  EXPECT_FALSE(bus.IsOpen(usb_id));

  // A fresh log, so the read's commands can be compared whole.
  device->ClearLogs();
  Bytes back(200, 0);
  length = 200;
  ASSERT_EQ(lib.ReadDataFlash(0, 0x40, &length, back.data()), 1);
  EXPECT_EQ(back, data);
  EXPECT_EQ(ReadSizes(*device), (Sizes{58, 58, 58, 26}));
  EXPECT_EQ(device->Commands(), (Bytes{kReadData, kReadData, kReadData, kReadData}));  // no key, no erase
  EXPECT_TRUE(Received().empty());
  EXPECT_FALSE(bus.IsOpen(usb_id));
}

TEST_F(IspDataFlash, EraseBlocksFollowTheLengthAndLengthsAreClippedToTheDataFlash) {
  struct Case {
    uint32_t address;
    uint32_t length;
    uint32_t length_after;
    DataErase erase;
  };
  // Erase blocks are length_after rounded up to 1 KB: 1024 takes 1 and 1025 takes 2. 0x100 +
  // 0x8000 is clipped to 0x800 - 0x100 = 0x700 bytes, which takes 2 blocks. From 0x7FF only 1 byte
  // remains before the 2 KB end.
  const Case cases[] = {
      {0, 1024, 1024, {0, 1}},
      {0, 1025, 1025, {0, 2}},
      {0x100, 0x8000, 0x700, {0x100, 2}},
      {0x7FF, 5, 1, {0x7FF, 1}},
  };
  // Series 0x13 has no closing write, so every case also expects an empty EmptyDataWrites.
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address << "+" << c.length);
    device->ClearLogs();
    const Bytes data = Pattern(c.length);
    uint32_t length = c.length;
    ASSERT_EQ(Write(c.address, data, length), 1);
    EXPECT_EQ(length, c.length_after);
    EXPECT_EQ(device->DataErases(), std::vector<DataErase>{c.erase});
    // Only the clipped prefix of the data is expected on the device.
    EXPECT_TRUE(Holds(device->DataFlash(), c.address, Bytes(data.begin(), data.begin() + c.length_after)));
    EXPECT_TRUE(device->EmptyDataWrites().empty());
  }
}

TEST_F(IspDataFlash, TheClosingWriteGoesToTheListedFamiliesOnly) {
  struct Case {
    const char* what;
    VirtualChip chip;
    uint8_t series_number;
    bool closes;
  };
  // For series 0x11 the type decides: 0x56 gets the closing write and 0x58 does not.
  const Case cases[] = {
      {"0x12", kSeries12, 2, true},
      {"0x13", kSeries13, 3, false},
      {"0x11 type 0x56", {0x11, 0x56, 0xF000, 0x400}, 0, true},
      {"0x11 type 0x58", {0x11, 0x58, 0xF000, 0x400}, 0, false},
      {"0x16", {0x16, 0x81, 0x70000, 0x8000}, 6, true},
      {"0x22", {0x22, 0x91, 0x30000, 0x8000}, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case plugs its own chip, so the previous device is unplugged first.
    bus.Reset();
    auto device = PlugOverUsb(c.chip, c.series_number, c.chip.type);
    const Bytes data = Pattern(16);
    uint32_t length = 16;
    ASSERT_EQ(Write(0x10, data, length), 1);
    EXPECT_TRUE(Holds(device->DataFlash(), 0x10, data));
    // A closing write lands at the end of the data, 0x10 + 16 = 0x20.
    EXPECT_EQ(device->EmptyDataWrites(), c.closes ? std::vector<uint32_t>{0x20} : std::vector<uint32_t>{});
  }
}

TEST_F(IspDataFlash, EraseOnlyTakesNoDataAndWritesNothing) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  // The data flash starts as all zeros, so 0xFF afterwards shows the erase ran. 1500 bytes need 2
  // blocks of 1 KB, which clears all 2048.
  device->SetDataFlash(0, Bytes(0x800, 0x00));
  uint32_t length = 1500;
  ASSERT_EQ(lib.WriteDataFlash(0, 0, &length, nullptr, 1), 1);
  EXPECT_EQ(device->DataErases(), (std::vector<DataErase>{{0, 2}}));
  EXPECT_TRUE(ProgramSizes(*device).empty());
  EXPECT_TRUE(Holds(device->DataFlash(), 0, Bytes(2048, 0xFF)));
  // Without the switch a null pointer is refused before the device is opened.
  device->ClearLogs();
  EXPECT_EQ(lib.WriteDataFlash(0, 0, &length, nullptr, 0), 0);
  EXPECT_TRUE(device->Requests().empty());
  EXPECT_TRUE(Received().empty());
}

TEST_F(IspDataFlash, AReadFromAddress0WaitsBeforeItsFirstReply) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  Bytes back(100);
  uint32_t length = 100;
  ASSERT_EQ(lib.ReadDataFlash(0, 0, &length, back.data()), 1);
  // 100 bytes from address 0 go in two reads, 58 and 42, so two request times are logged; the wait
  // shows as the gap between them.
  const auto times = device->RequestTimes();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], milliseconds(100));
}

TEST_F(IspDataFlash, TheChipAskingToBePoweredAgainIsReportedAndChangesNothing) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  BootloaderFaults faults;
  faults.forced_result_command = kProgramData;  // answers 0x00FD
  device->SetFaults(faults);
  uint32_t length = 64;
  EXPECT_EQ(Write(0, Pattern(64), length), 0);
  const std::vector<std::u16string> expected = {u"Uncompleted option,please turn off device and try again!",
                                                u"program dataflash failure."};
  EXPECT_EQ(Texts(), expected);
  // The power-again text comes first and carries kind 1; the program failure text follows.
  EXPECT_EQ(Received().front().kind, 1);
  EXPECT_EQ(ProgramSizes(*device), Sizes{56});  // the first chunk ends it
  // None of the pattern reached the flash: all 64 bytes still read as 0xFF.
  EXPECT_TRUE(Holds(device->DataFlash(), 0, Bytes(64, 0xFF)));
  EXPECT_FALSE(bus.IsOpen(usb_id));
}

TEST_F(IspDataFlash, FailedStepsAreReportedWithTheirOwnTexts) {
  struct Case {
    const char* what;
    uint8_t faulted;         // refused command
    bool read;
    const char* message;
  };
  // Each case refuses one command and expects that step's text alone.
  const Case cases[] = {
      {"erase refused", 0xA9, false, "Erase dataflash failure."},
      {"program refused", kProgramData, false, "program dataflash failure."},
      {"read refused", kReadData, true, "Read dataflash failure."},
  };
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderFaults faults;
    faults.refuse_command = c.faulted;
    device->SetFaults(faults);
    // Cleared per case because the device and the message list are shared across cases.
    Received().clear();
    Bytes buffer = Pattern(100);
    uint32_t length = 100;
    const int32_t result = c.read ? lib.ReadDataFlash(0, 0x200, &length, buffer.data()) : Write(0x200, buffer, length);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Texts(), std::vector<std::u16string>{U16(c.message)});
    EXPECT_FALSE(bus.IsOpen(usb_id));
  }
}

// A reply carrying more bytes than the chunk asked for is refused: nothing
// lands in the caller's buffer, let alone past the chunk.
TEST_F(IspDataFlash, AReadReplyLongerThanAskedIsRefusedAndNotCopied) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  device->SetDataFlash(0, Pattern(0x800));
  BootloaderFaults faults;
  faults.read_extra_bytes = 4;
  device->SetFaults(faults);
  // The buffer is larger than the 20 bytes asked for and filled with 0xCC. A copied reply, or its
  // 4 extra bytes past the chunk, would therefore show.
  Bytes buffer(120, 0xCC);
  uint32_t length = 20;
  EXPECT_EQ(lib.ReadDataFlash(0, 0x100, &length, buffer.data()), 0);
  EXPECT_EQ(buffer, Bytes(120, 0xCC));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Read dataflash failure."});
}

TEST_F(IspDataFlash, RefusalsBeforeTheDeviceIsAsked) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  struct Case {
    const char* what;
    bool read;
    uint32_t index;
    uint32_t address;
    bool null_buffer;
    uint32_t language;
    std::u16string message;
    uint32_t length_after;
  };
  // A write refused at the index check keeps length at 50, while the refused reads and the
  // out-of-range write leave 0. A null read buffer is refused without any message. 0x800 is
  // exactly the 2 KB end, so a start there is already out of range.
  const Case cases[] = {
      {"write, bad index", false, 1, 0, false, 0, u"Invalid device index", 50},
      {"write, bad index, Chinese", false, 1, 0, false, 1, u"无效设备序号#6", 50},
      {"read, bad index, Chinese", true, 1, 0, false, 1, u"无效设备序号#7", 0},
      {"read, null buffer", true, 0, 0, true, 0, u"", 0},
      {"write, start at the end", false, 0, 0x800, false, 0, u"Invalid data flash address(0x800)@WriteDataFlash", 0},
      {"read, start beyond the end", true, 0, 0x12345, false, 0,
       u"Invalid data flash address(0x12345)@ReadDataFlash", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Selected again in each case so the language option takes effect; 1 gives the Chinese texts.
    Select(TRELVI_INTERFACE_USB, 3, 0x77, c.language);
    Received().clear();
    device->ClearLogs();
    Bytes buffer(50, 0x11);
    uint32_t length = 50;
    uint8_t* target = c.null_buffer ? nullptr : buffer.data();
    const int32_t result = c.read ? lib.ReadDataFlash(c.index, c.address, &length, target)
                                  : lib.WriteDataFlash(c.index, c.address, &length, target, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, c.length_after);
    if (c.message.empty()) {
      EXPECT_TRUE(Received().empty());
    } else {
      EXPECT_EQ(Texts(), std::vector<std::u16string>{c.message});
    }
    // Only a start address is checked with the device open; nothing is sent.
    EXPECT_TRUE(device->Requests().empty());
    EXPECT_FALSE(bus.IsOpen(usb_id));
  }
  EXPECT_EQ(lib.WriteDataFlash(0, 0, nullptr, Pattern(4).data(), 0), 0);  // no length to read
  // The read is likewise refused when there is no length pointer.
  EXPECT_EQ(lib.ReadDataFlash(0, 0, nullptr, Pattern(4).data()), 0);
}

// Series 0x16 type 0xA4 has 512 KB of data flash behind a row of 32 KB: the
// operation adjusts the row to the chip as the programming run does.
TEST_F(IspDataFlash, TheLargeSeries16ChipIsWrittenBeyondItsRowsBound) {
  // The selection names series 6 type 0x84 while the device reports type 0xA4. The write at
  // 0x40000 lies well past the first 32 KB row.
  auto device = PlugOverUsb({0x16, 0xA4, 0x78000, 0x80000}, 6, 0x84);
  const Bytes data = Pattern(40);
  uint32_t length = 40;
  ASSERT_EQ(Write(0x40000, data, length), 1);
  EXPECT_EQ(length, 40u);
  EXPECT_TRUE(Holds(device->DataFlash(), 0x40000, data));
}

// ---- Serial ports ----

TEST_F(IspDataFlash, OverASerialPortTheChipIsIdentifiedAndBlocksStayAt64) {
  // Series 12 type 0x92 takes 256-byte blocks over a serial port; a
  // data-flash operation works in 64-byte ones and leaves them so.
  auto device = std::make_shared<VirtualBootloader>(VirtualChip{0x22, 0x92, 0x70000, 0x8000});
  // The pseudo-terminal serves the virtual device over a serial line; Ok fails the test if it
  // could not be created.
  pelmar::sim::PtyBootloader pty(device);
  ASSERT_TRUE(pty.Ok());
  // The library finds serial ports through this variable, so naming the pseudo-terminal's path is
  // what lets Enumerate return 1.
  setenv(trelvi::os::kSerialPortsVariable, pty.Path().c_str(), 1);
  Select(TRELVI_INTERFACE_SERIAL, 12, 0x92);
  ASSERT_EQ(Enumerate(), 1);
  const Bytes data = Pattern(200);
  uint32_t length = 200;
  ASSERT_EQ(Write(0x100, data, length), 1);
  EXPECT_TRUE(Holds(device->DataFlash(), 0x100, data));
  EXPECT_EQ(ProgramSizes(*device), (Sizes{56, 56, 56, 32, 0}));
  const Bytes commands = device->Commands();
  // Over the serial port the operation starts with identify and configuration read, then the key;
  // over USB the key comes first.
  EXPECT_EQ(Bytes(commands.begin(), commands.begin() + 3), (Bytes{0xA1, 0xA7, 0xA3}));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"BTVER:02.50"});
  // The next programming run goes in 56-byte chunks, not 248.
  device->ClearLogs();
  const Bytes image = Pattern(300);
  // Its return value is not checked; only the size of its first data chunk matters here.
  lib.FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0);
  std::vector<std::size_t> chunks;
  for (const Bytes& r : device->Requests()) {
    // Counts the bytes after the first 8 of each 0xA5 request longer than 8.
    if (r[0] == 0xA5 && r.size() > 8) chunks.push_back(r.size() - 8);
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), 56u);
  // No malformed frame reached the pseudo-terminal in either operation.
  EXPECT_EQ(pty.BadFrames(), 0u);
}

TEST_F(IspDataFlash, OverASerialPortAnotherChipOrNoAnswerIsRefusedByName) {
  auto device = std::make_shared<VirtualBootloader>(kSeries13);
  pelmar::sim::PtyBootloader pty(device);
  ASSERT_TRUE(pty.Ok());
  setenv(trelvi::os::kSerialPortsVariable, pty.Path().c_str(), 1);
  // The port holds a 0x13 chip; the options name series 2 (0x12).
  Select(TRELVI_INTERFACE_SERIAL, 2, 0x44);
  ASSERT_EQ(Enumerate(), 1);
  uint32_t length = 16;
  EXPECT_EQ(Write(0, Pattern(16), length), 0);
  // The refusal names the series and type the port reported, 13 and 77.
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"MCU type not match(13,77)."});

  Select(TRELVI_INTERFACE_SERIAL, 3, 0x77);
  BootloaderFaults silent;
  silent.silent = true;
  // Only the identify command goes unanswered, so the read stops before any erase or read step.
  silent.only_command = 0xA1;
  device->SetFaults(silent);
  Received().clear();
  Bytes buffer(16);
  length = 16;
  EXPECT_EQ(lib.ReadDataFlash(0, 0, &length, buffer.data()), 0);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{U16("Device not recognized by " + pty.Path() + "[#3]")});
  EXPECT_TRUE(device->DataErases().empty());
}

// ---- OTP ----

TEST_F(IspDataFlash, OtpWritesOnlyTheNonzeroBytesAndReadsThemBack) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  OtpBlock data{};
  data[0] = 0x5A;
  data[9] = 0xC3;
  ASSERT_EQ(lib.WriteOTP(0, 0x105, data.data()), 1);  // only the selector's low byte goes
  const Bytes request = device->Requests().at(0);
  ASSERT_EQ(request.size(), 40u);
  EXPECT_EQ(request[0], kWriteOtp);
  // From 0x105 only the low byte 0x05 reaches the request, as the last of the checked bytes.
  EXPECT_EQ(Bytes(request.begin() + 3, request.begin() + 8), (Bytes{0x01, 0x02, 0x00, 0x00, 0x05}));
  // Otp(0x05) holding the whole block shows the device stored it under 0x05.
  EXPECT_EQ(device->Otp(0x05), data);
  EXPECT_FALSE(bus.IsOpen(usb_id));

  std::array<uint8_t, 32> back{};
  // Reading selector 5 returns the 32 bytes written, zeros included.
  ASSERT_EQ(lib.ReadOTP(0, 5, back.data()), 1);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  EXPECT_TRUE(Received().empty());
}

TEST_F(IspDataFlash, OtpRefusalsLeaveTheBufferAlone) {
  auto device = PlugOverUsb(kSeries13, 3, 0x77);
  // Block 1 starts with 0x11, 0x22, so a write that got through would show as a changed first
  // byte.
  device->SetOtp(1, OtpBlock{0x11, 0x22});
  BootloaderFaults faults;
  faults.forced_result_command = kReadOtp;
  faults.forced_result = 0x0100;  // the second result byte is not zero
  device->SetFaults(faults);
  std::array<uint8_t, 32> back{};
  // The 0xEE fill shows whether the refused read touched the buffer.
  back.fill(0xEE);
  EXPECT_EQ(lib.ReadOTP(0, 1, back.data()), 0);
  EXPECT_EQ(back[0], 0xEE);
  // The same forced result now answers the OTP write, and the block must keep its first byte.
  faults.forced_result_command = kWriteOtp;
  device->SetFaults(faults);
  EXPECT_EQ(lib.WriteOTP(0, 1, back.data()), 0);
  EXPECT_EQ(device->Otp(1)[0], 0x11);
  device->ClearLogs();
  EXPECT_EQ(lib.ReadOTP(1, 1, back.data()), 0);  // bad index: nothing asked
  EXPECT_EQ(lib.WriteOTP(0, 1, nullptr), 0);
  EXPECT_TRUE(device->Requests().empty());
  EXPECT_TRUE(Received().empty());
}

}  // namespace
