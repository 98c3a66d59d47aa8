// Trelvi_EnumDevices and USB arrival/removal through the library's C
// interface, each test on a copy of the library just loaded, with virtual
// bootloaders on the virtual USB bus (loaded as the library's USB driver)
// and pseudo-terminals as serial ports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_change_log.h"
#include "fresh_library.h"
#include "isp/os/serial_discovery.h"
#include "isp/os/serial_port.h"
#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"

namespace {

using isp_test::Change;
using isp_test::ClearChanges;
using isp_test::RecordChange;
using isp_test::WaitForChanges;
using pelmar::sim::VirtualChip;
using pelmar::sim::VirtualUsbBus;
using pelmar::sim::VirtualUsbDeviceConfig;
using std::chrono::milliseconds;

// Fill byte for records: any field still made entirely of 0xCC afterwards was not written by the
// library.
constexpr uint8_t kUntouched = 0xCC;

// A static, so the context-free callback Record can append to it; SetUp clears it.
std::vector<std::u16string>& Received() {
  static std::vector<std::u16string> texts;
  return texts;
}
// The u16string is built from the pointer, reading up to the first zero unit.
void Record(int32_t /*kind*/, const TrelviChar16* text) { Received().push_back(text); }

// The product id defaults to 0x55E0. The tests below expect 0x55E0, 0x55E1 and 0xE036 to count as
// bootloaders and 0x1234 not to.
VirtualUsbDeviceConfig Device(uint8_t series, uint8_t type, uint16_t product = 0x55E0) {
  VirtualUsbDeviceConfig config;
  config.chip = VirtualChip{series, type, 0x10000, 0};
  config.product_id = product;
  return config;
}

class IspEnumeration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override {
    bus.Reset();
    Received().clear();
    ClearChanges();
    // Fills records so that Untouched can tell which bytes the library wrote.
    std::memset(records, kUntouched, sizeof records);
  }
  // Notification is switched off before the bus reset below, so the devices that reset removes are
  // not reported into a finished test.
  void TearDown() override {
    IspOptions off = options;
    off.DeviceNotify = 0;
    lib.SetIspOption(&off);
    bus.Reset();
    unsetenv(trelvi::os::kSerialPortsVariable);
  }

  // The options are rebuilt from zero each time, so nothing carries over from an earlier Select. A
  // failing ASSERT here only returns from this helper; it does not end the test.
  void Select(uint32_t interface_type, uint8_t series, uint8_t type, uint32_t notify = 0) {
    options = IspOptions{};
    options.InterfaceType = interface_type;
    options.ChipSeries = series;
    options.ChipType = type;
    options.Language = 0;
    options.MessageCallback = Record;
    options.DeviceNotify = notify;
    options.DeviceChangeCallback = RecordChange;
    ASSERT_EQ(lib.SetIspOption(&options), 1);
  }

  // The three out-pointers receive the last series, the last type and a word the library zeroes.
  // zero starts at 7 so that a write of 0 shows.
  int32_t Enumerate(uint32_t maximum) {
    return lib.EnumDevices(records, maximum, &last_series, &last_type, &zero);
  }

  // EXPECT rather than ASSERT, because ASSERT needs a void-returning function.
  IspOptions Stored() {
    IspOptions out{};
    EXPECT_EQ(lib.GetIspOption(&out), 1);
    return out;
  }

  static bool Untouched(const void* field, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(field);
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] != kUntouched) return false;
    }
    return true;
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  FreshLibrary lib;
  IspOptions options{};
  // Sixty-four entries, twice the 32 the library fills at most, so records[32] can be checked as
  // untouched.
  IspDeviceEntry records[64];
  uint8_t last_series = 0;
  uint8_t last_type = 0;
  uint32_t zero = 7;
};

TEST_F(IspEnumeration, UsbKeepsTheBootloadersOfTheSelectedChip) {
  // The series is selected by number (4) and stored as code 0x14; the case table in
  // MatchRulesOfTheFamilies shows the same mapping for other numbers.
  Select(TRELVI_INTERFACE_USB, 4, 0x3F);  // series code 0x14
  const int a = bus.Plug(Device(0x14, 0x3A));
  bus.Device(a)->SetUid({0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28});
  bus.Device(a)->SetBootVersion({0x00, 0x03, 0x01, 0x00});
  bus.Plug(Device(0x14, 0x3F, 0x1234));         // not a bootloader
  bus.Plug(Device(0x17, 0x3F, 0x55E1));         // a bootloader of another series
  const int d = bus.Plug(Device(0x14, 0x31, 0xE036));
  bus.Device(d)->SetUid({0, 0, 0, 0, 0x55, 0x66, 0x77, 0x88});
  bus.Device(d)->SetConfigItem(0x02, {0x1F, 0x00, 0xFF, 0x00});  // entered from the user program

  // Of the four devices only a and d match: the 0x1234 product and the 0x17 series are left out,
  // giving 2.
  ASSERT_EQ(Enumerate(10), 2);
  const IspDeviceEntry& first = records[0];
  EXPECT_EQ(uint32_t{first.DeviceIndex}, 0u);
  EXPECT_EQ(uint32_t{first.HasUid}, 1u);
  EXPECT_EQ(0, std::memcmp(first.BootVersion, "\x00\x03\x01\x00", 4));
  EXPECT_EQ(0, std::memcmp(first.ChipUid, "\x21\x22\x23\x24\x25\x26\x27\x28", 8));
  EXPECT_EQ(uint32_t{first.CfgWritable}, 1u);
  EXPECT_EQ(uint32_t{first.Reserved67}, 0u);
  // USB entries leave the port path, port readiness, module MAC and Reserved4 unwritten.
  EXPECT_TRUE(Untouched(&first.Reserved4, 1));
  EXPECT_TRUE(Untouched(first.PortPath, sizeof first.PortPath));
  EXPECT_TRUE(Untouched(&first.PortReady, 4));
  EXPECT_TRUE(Untouched(first.ModuleMac, 6));

  const IspDeviceEntry& second = records[1];
  EXPECT_EQ(uint32_t{second.DeviceIndex}, 1u);
  EXPECT_EQ(uint32_t{second.HasUid}, 0u);
  // d, whose config item 0x02 was set, reports CfgWritable 0, while a reports 1.
  EXPECT_EQ(uint32_t{second.CfgWritable}, 0u);
  EXPECT_TRUE(Untouched(&records[2], sizeof records[2]));

  // The last identified chip, the zeroed word, and the type of the last match.
  EXPECT_EQ(last_series, 0x14);
  EXPECT_EQ(last_type, 0x31);
  EXPECT_EQ(zero, 0u);
  // The stored ChipType becomes the type of the last match, 0x31, even though 0x3F was selected.
  EXPECT_EQ(Stored().ChipType, 0x31);
  // Two messages per matched device, in plug order.
  EXPECT_EQ(Received(), (std::vector<std::u16string>{u"Device model: T14-3A", u"Flash size: 32K",
                                                     u"Device model: T14-31", u"Flash size: 64K"}));
  for (int id : bus.Present()) EXPECT_FALSE(bus.IsOpen(id)) << "enumeration closes every device";
  // With two devices found, index 1 (below the count) yields 0 and index 2 (at the count) yields
  // 1000.
  EXPECT_EQ(lib.IspGetOptPrograss(1), 0);
  EXPECT_EQ(lib.IspGetOptPrograss(2), 1000);
}

TEST_F(IspEnumeration, MaximumCountsDeviceNumbersByItsLowByte) {
  Select(TRELVI_INTERFACE_USB, 4, 0x3F);
  bus.Plug(Device(0x14, 0x3A));
  bus.Plug(Device(0x17, 0x3F));
  bus.Plug(Device(0x14, 0x3B));
  bus.Plug(Device(0x14, 0x3C));
  struct Case {
    uint32_t maximum;
    int32_t found;
  };
  // Plug order is 3A match, 0x17 no, 3B match, 3C match. The maximum bounds how many device
  // numbers are examined, not how many matches: 2 sees one match, 3 sees two, and 0x102 has low
  // byte 2, so it gives 1.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{0x102, 1}, Case{10, 3}}) {
    EXPECT_EQ(Enumerate(c.maximum), c.found) << c.maximum;
  }
}

TEST_F(IspEnumeration, NeverMoreDevicesThanTheTableHolds) {
  Select(TRELVI_INTERFACE_USB, 4, 0x3F);
  for (int i = 0; i < 34; ++i) bus.Plug(Device(0x14, 0x3F));
  // Thirty-four devices are plugged, but only 32 are returned, the size of the table.
  EXPECT_EQ(Enumerate(0xFF), 32);
  EXPECT_TRUE(Untouched(&records[32], sizeof records[32]));
  // Index 31 is below the count of 32, so 0.
  EXPECT_EQ(lib.IspGetOptPrograss(31), 0);
}

TEST_F(IspEnumeration, MatchRulesOfTheFamilies) {
  struct Case {
    const char* what;
    uint8_t series_number, type;  // as selected
    uint8_t device_series, device_type;
    bool found;
    uint8_t stored_series, stored_type;  // afterwards
    std::vector<std::u16string> messages;
  };
  // Per case: the 0x10 family matches on the high four bits, 0x16 on the low four bits, and 0x18
  // also accepts 0x20 devices except types 0x5x. A match stores the device series. The stored type
  // stays as selected except for the 0x18 device of type 0x3C.
  const Case cases[] = {
      {"exact: same type", 0, 0x55, 0x11, 0x55, true, 0x11, 0x55, {}},
      {"exact: other type", 0, 0x55, 0x11, 0x56, false, 0x11, 0x55, {}},
      {"0x10: high four bits", 1, 0x42, 0x10, 0x4F, true, 0x10, 0x42, {}},
      {"0x10: the named variant", 1, 0x42, 0x10, 0x45, true, 0x10, 0x42, {u"Chip variant: T10-45"}},
      {"0x10: other high bits", 1, 0x42, 0x10, 0x52, false, 0x10, 0x42, {}},
      {"0x16: low four bits", 6, 0x82, 0x16, 0x92, true, 0x16, 0x82, {}},
      {"0x16: other low bits", 6, 0x82, 0x16, 0x83, false, 0x16, 0x82, {}},
      {"0x18 finds 0x20", 8, 0x35, 0x20, 0x35, true, 0x20, 0x35,
       {u"Device model: T20-35", u"Flash size: 224K"}},
      {"0x18 keeps its own", 8, 0x35, 0x18, 0x3C, true, 0x18, 0x3C,
       {u"Device model: T18-3C", u"Flash size: 224K"}},
      {"0x18 and a 0x20 of types 0x5x", 8, 0x35, 0x20, 0x55, false, 0x18, 0x35, {}},
      {"another series", 4, 0x3F, 0x15, 0x3F, false, 0x14, 0x3F, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole test, so each case resets the bus and messages itself.
    bus.Reset();
    Received().clear();
    Select(TRELVI_INTERFACE_USB, c.series_number, c.type);
    bus.Plug(Device(c.device_series, c.device_type));
    EXPECT_EQ(Enumerate(10), c.found ? 1 : 0);
    // The last series and type report the plugged device whether or not it matched.
    EXPECT_EQ(last_series, c.device_series);
    EXPECT_EQ(last_type, c.device_type);
    const IspOptions stored = Stored();
    EXPECT_EQ(stored.ChipSeries, c.stored_series);
    EXPECT_EQ(stored.ChipType, c.stored_type);
    EXPECT_EQ(Received(), c.messages);
  }
}

TEST_F(IspEnumeration, SerialListsThePortsUpToTheMaximumAndAtLeastOne) {
  std::vector<std::unique_ptr<pelmar::sim::PtyBootloader>> ports;
  std::string list;
  for (int i = 0; i < 3; ++i) {
    ports.push_back(std::make_unique<pelmar::sim::PtyBootloader>(
        std::make_shared<pelmar::sim::VirtualBootloader>(VirtualChip{})));
    ASSERT_TRUE(ports.back()->Ok());
    list += (i > 0 ? ":" : "") + ports.back()->Path();
  }
  setenv(trelvi::os::kSerialPortsVariable, list.c_str(), 1);
  Select(TRELVI_INTERFACE_SERIAL, 4, 0x3F);
  struct Case {
    uint32_t maximum;
    int32_t found;
  };
  // Maxima 0 and 0x100 (low byte 0) still give one port; 9 is capped at the three ports listed.
  for (const Case& c : {Case{2, 2}, Case{0, 1}, Case{0x100, 1}, Case{3, 3}, Case{9, 3}}) {
    SCOPED_TRACE(c.maximum);
    std::memset(records, kUntouched, sizeof records);
    ASSERT_EQ(Enumerate(c.maximum), c.found);
    for (int32_t i = 0; i < c.found; ++i) {
      EXPECT_EQ(uint32_t{records[i].DeviceIndex}, static_cast<uint32_t>(i));
      EXPECT_STREQ(records[i].PortPath, ports[static_cast<std::size_t>(i)]->Path().c_str());
    }
    EXPECT_TRUE(Untouched(&records[c.found], sizeof records[0]));
    // The index equal to the count returns 1000, as with USB.
    EXPECT_EQ(lib.IspGetOptPrograss(static_cast<uint32_t>(c.found)), 1000);
  }
  // No port was opened: each can still be opened exclusively.
  for (const auto& port : ports) {
    int error = 0;
    const int fd = trelvi::os::OpenSerialPort(port->Path(), error);
    EXPECT_GE(fd, 0) << port->Path();
    trelvi::os::CloseSerialPort(fd);
  }
}

TEST_F(IspEnumeration, ArrivalAndRemovalKeepTheTableAndTellTheCallback) {
  // a is plugged before Select and enumeration, so it already holds slot 0; the changes below come
  // from the library itself, so the test waits for them.
  const int a = bus.Plug(Device(0x14, 0x3F));
  Select(TRELVI_INTERFACE_USB, 4, 0x3F, 1);
  ASSERT_EQ(Enumerate(10), 1);

  const int b = bus.Plug(Device(0x14, 0x3A));
  // b takes slot 1: the mask is 2 and the count is 2.
  EXPECT_EQ(WaitForChanges(1).back(), (Change{3, 1u << 1, 2}));
  EXPECT_EQ(lib.IspGetOptPrograss(1), 0);

  // An arrival that brings nothing new: the known device keeps its slot,
  // the foreign one is left out.
  bus.Plug(Device(0x14, 0x3F, 0x1234));
  // Nothing was added, so the mask is 0; the count stays 2, but the arrival is still reported.
  EXPECT_EQ(WaitForChanges(2).back(), (Change{3, 0, 2}));

  // The first device leaves: the second moves down to index 0.
  bus.Unplug(a);
  // a held slot 0, so the mask is 1 and the count drops to 1.
  EXPECT_EQ(WaitForChanges(3).back(), (Change{4, 1u << 0, 1}));
  EXPECT_EQ(lib.IspGetOptPrograss(1), 1000);
  EXPECT_EQ(lib.IspGetOptPrograss(0), 0);

  // With notification off nothing is reported any more.
  IspOptions off = options;
  off.DeviceNotify = 0;
  ASSERT_EQ(lib.SetIspOption(&off), 1);
  bus.Unplug(b);
  // The pause gives any report time to arrive, so the count of three below shows that none did.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(WaitForChanges(0).size(), 3u);
  // Slot 0 still reads 0, because the removal of b left the table unchanged.
  EXPECT_EQ(lib.IspGetOptPrograss(0), 0);
}

}  // namespace
