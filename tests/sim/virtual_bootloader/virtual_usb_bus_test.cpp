/*
 * Drives the process-wide VirtualUsbBus singleton through its C-style calls: plugging virtual
 * bootloader devices, listing them scan by scan, exclusive opens, bulk writes and timed reads,
 * reply faults, unplugging during a read, arrival and removal events, and setup from text. Because
 * every test shares the instance, the fixture resets it and clears the event sink both before and
 * after each test. The helpers turn the call conventions into values: Write and DeviceDescriptor
 * return 1 on success, Read returns 0 when nothing came, and lengths go in and out through a
 * pointer.
 */
#include "sim/virtual_bootloader/virtual_usb_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "tests/sim/virtual_bootloader/frames.h"

namespace pelmar::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class VirtualUsbBusTest : public testing::Test {
 protected:
  void SetUp() override {
    bus.Reset();
    bus.SetEventSink(nullptr, nullptr);
  }
  void TearDown() override {
    bus.SetEventSink(nullptr, nullptr);
    bus.Reset();
  }

  std::optional<std::string> Name(std::uint32_t n) {
    std::array<char, 64> out{};
    // DeviceName returns 0 when no device is listed at index n; a query for index 0 starts a new
    // scan, as the first test counts.
    if (bus.DeviceName(n, out.data(), out.size()) == 0) return std::nullopt;
    return std::string(out.data());
  }

  std::int32_t OpenDevice(int id, std::uint32_t read_ms = 200) {
    // A handle above 0 means the open worked; a failure is only reported, so the test goes on with
    // a bad handle. Both timeouts get the same value.
    std::int32_t h = bus.Open(bus.NameOf(id).c_str());
    EXPECT_GT(h, 0);
    bus.SetTimeout(h, read_ms, read_ms);
    return h;
  }

  bool Send(std::int32_t h, const Bytes& frame) {
    auto length = static_cast<std::uint32_t>(frame.size());
    // Success needs both the return value 1 and every byte taken.
    return bus.Write(h, kEndpointOut, frame.data(), &length) == 1 && length == frame.size();
  }

  // One read of at most `room` bytes; nothing when it timed out.
  std::optional<Bytes> ReadOnce(std::int32_t h, std::uint8_t endpoint = kEndpointIn,
                                std::uint32_t room = 64) {
    Bytes buffer(room);
    std::uint32_t length = room;
    // length holds the room on entry and the bytes read on return; 0 back means nothing came
    // within the handle's read timeout.
    if (bus.Read(h, endpoint, buffer.data(), &length) == 0) return std::nullopt;
    buffer.resize(length);
    return buffer;
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  const Bytes identify = test::IdentifyRequest(kIdentifySignature);
};

TEST_F(VirtualUsbBusTest, ListsPresentDevicesInPlugOrderAndNothingAfterTheLast) {
  const int a = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  const int b = bus.Plug({{0x11, 0x55, 0xF000, 0x400}, kVirtualVendorId, 0xE035});
  // The last field holds this device back: it is listed only from the second scan on.
  const int late = bus.Plug({{0x17, 0x30, 0x48000, 0}, kVirtualVendorId, 0x55E1, 2});
  EXPECT_EQ(Name(0), bus.NameOf(a));  // scan 1
  EXPECT_EQ(Name(1), bus.NameOf(b));
  EXPECT_EQ(Name(2), std::nullopt);
  EXPECT_EQ(Name(0), bus.NameOf(a));  // scan 2: the late device shows up
  EXPECT_EQ(Name(2), bus.NameOf(late));
  EXPECT_EQ(bus.Scans(), 2u);
  // Unplugging takes effect at once: b moves to index 0, and Present keeps plug order.
  EXPECT_TRUE(bus.Unplug(a));
  EXPECT_EQ(Name(0), bus.NameOf(b));
  EXPECT_EQ(bus.Present(), (std::vector<int>{b, late}));
}

TEST_F(VirtualUsbBusTest, OpenIsExclusiveAndTheDescriptorCarriesTheIds) {
  const int id = bus.Plug({{0x14, 0x3F, 0x10000, 0}, 0x1234, 0xE036});
  const std::int32_t h = OpenDevice(id);
  EXPECT_EQ(bus.Open(bus.NameOf(id).c_str()), -1) << "a second open while claimed";
  std::array<std::uint8_t, 18> d{};
  // USB device descriptor layout: length 18, type 1, then idVendor at 8 and idProduct at 10, low
  // byte first.
  ASSERT_EQ(bus.DeviceDescriptor(h, d.data()), 1);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 0x01);
  EXPECT_EQ(d[8] | (d[9] << 8), 0x1234);
  EXPECT_EQ(d[10] | (d[11] << 8), 0xE036);
  // Closing frees the claim, so the same name opens again.
  bus.Close(h);
  const std::int32_t again = bus.Open(bus.NameOf(id).c_str());
  EXPECT_GT(again, 0);
  EXPECT_EQ(bus.Open("virtual-usb-none"), -1);
  bus.Close(again);
}

TEST_F(VirtualUsbBusTest, ARequestIsAnsweredOnTheBulkInEndpoint) {
  const int id = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  const std::int32_t h = OpenDevice(id);
  ASSERT_TRUE(Send(h, identify));
  EXPECT_EQ(ReadOnce(h), (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14}));
  // The transfer log starts with the host's write on the out endpoint, kept byte for byte.
  EXPECT_EQ(bus.Transfers(id).front().endpoint, kEndpointOut);
  EXPECT_EQ(bus.Transfers(id).front().bytes, identify);
  bus.Close(h);
}

TEST_F(VirtualUsbBusTest, ReadsAreBoundedByTheirTimeout) {
  const int id = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  BootloaderFaults silent;
  silent.silent = true;
  bus.Device(id)->SetFaults(silent);
  const std::int32_t h = OpenDevice(id, 120);
  ASSERT_TRUE(Send(h, identify));
  const auto start = Clock::now();
  EXPECT_EQ(ReadOnce(h), std::nullopt);
  const auto waited = Clock::now() - start;
  // A silent device makes the read wait out its whole 120 ms timeout; the upper bound catches a
  // read that hangs.
  EXPECT_GE(waited, milliseconds(120));
  EXPECT_LT(waited, milliseconds(1000));
  bus.Close(h);
}

TEST_F(VirtualUsbBusTest, SplitAndShortRepliesArriveAsTheKnobsSay) {
  const int id = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  const std::int32_t h = OpenDevice(id, 100);
  BootloaderFaults f;
  f.split_reply = 3;
  bus.Device(id)->SetFaults(f);
  ASSERT_TRUE(Send(h, identify));
  Bytes whole;
  for (int read = 0; read < 3; ++read) {
    auto piece = ReadOnce(h);
    ASSERT_TRUE(piece.has_value()) << "read " << read;
    // split_reply 3 cuts the 6-byte reply into three reads of 2 bytes, and a fourth read then
    // times out.
    EXPECT_EQ(piece->size(), 2u);
    whole.insert(whole.end(), piece->begin(), piece->end());
  }
  EXPECT_EQ(whole, (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14}));
  EXPECT_EQ(ReadOnce(h), std::nullopt);

  // Resetting the struct clears the split before short_reply is tried; that reply lacks its last
  // byte.
  f = {};
  f.short_reply = true;
  bus.Device(id)->SetFaults(f);
  ASSERT_TRUE(Send(h, identify));
  EXPECT_EQ(ReadOnce(h), (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F}));
  bus.Close(h);
}

TEST_F(VirtualUsbBusTest, ANewRequestDropsTheUnreadReplyOfTheLast) {
  const int id = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  const std::int32_t h = OpenDevice(id);
  // Whatever reply this frame leaves unread is dropped when the next request arrives, so the read
  // gets the identify reply.
  ASSERT_TRUE(Send(h, test::Request(0xA2, {0x00})));
  ASSERT_TRUE(Send(h, identify));
  EXPECT_EQ(ReadOnce(h), (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14}));
  bus.Close(h);
}

TEST_F(VirtualUsbBusTest, ADeviceBoundToEndpoint3AnswersOnlyThere) {
  VirtualUsbDeviceConfig config{{0x11, 0x55, 0xF000, 0x400}};
  config.reply_endpoint = kEndpoint3In;
  const int id = bus.Plug(config);
  const std::int32_t h = OpenDevice(id, 60);
  ASSERT_TRUE(Send(h, identify));
  // The default bulk-in endpoint times out after 60 ms; the reply waits on endpoint 3.
  EXPECT_EQ(ReadOnce(h, kEndpointIn), std::nullopt);
  EXPECT_EQ(ReadOnce(h, kEndpoint3In), (Bytes{0xA1, 0x00, 0x02, 0x00, 0x55, 0x11}));
  bus.Close(h);
}

TEST_F(VirtualUsbBusTest, UnplugEndsAWaitingReadAndFailsTheHandle) {
  const int id = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  BootloaderFaults silent;
  silent.silent = true;
  bus.Device(id)->SetFaults(silent);
  const std::int32_t h = OpenDevice(id, 5000);
  ASSERT_TRUE(Send(h, identify));
  // The 5 s read timeout outlasts the 2 s bound, so a read ending within it shows the unplug woke
  // it.
  std::thread unplug([&] {
    std::this_thread::sleep_for(milliseconds(50));
    bus.Unplug(id);
  });
  const auto start = Clock::now();
  EXPECT_EQ(ReadOnce(h), std::nullopt);
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  unplug.join();
  // After unplug the handle fails writes, but it still has to be closed.
  EXPECT_FALSE(Send(h, identify));
  bus.Close(h);
}

TEST_F(VirtualUsbBusTest, ReportsArrivalAndRemovalToTheSink) {
  std::vector<std::uint32_t> events;
  bus.SetEventSink([](void* c, std::uint32_t e) { static_cast<std::vector<std::uint32_t>*>(c)->push_back(e); },
                   &events);
  const int now = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  bus.Plug({{0x14, 0x3F, 0x10000, 0}, kVirtualVendorId, kDefaultProductId, 1});
  // Only the first device is reported at plug; the second, held back one scan, is reported when
  // that scan lets it appear, and the unplug adds 4.
  EXPECT_EQ(events, (std::vector<std::uint32_t>{3}));
  Name(0);  // the scan that lets the second one appear
  bus.Unplug(now);
  EXPECT_EQ(events, (std::vector<std::uint32_t>{3, 3, 4}));
}

TEST_F(VirtualUsbBusTest, ConfiguresFromText) {
  std::string error;
  // Devices are separated by ';' and settings by ','; numbers take 0x hex or decimal (type=63),
  // and uid and version are hex digits, two per byte.
  ASSERT_TRUE(bus.ConfigureFromText(
      "series=0x11,type=0x55,flash=0xF000,data=0x400,pid=0xE035,endpoint=0x83,"
      "uid=0102030405060708,version=00020600;series=0x14,type=63,appear=3",
      error))
      << error;
  const auto ids = bus.Present();
  ASSERT_EQ(ids.size(), 1u);
  const auto device = bus.Device(ids[0]);
  EXPECT_EQ(device->Chip().series, 0x11);
  EXPECT_EQ(device->Chip().type, 0x55);
  EXPECT_EQ(device->CodeFlash().size(), 0xF000u);
  EXPECT_EQ(device->Uid(), (ChipUid{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(device->BootVersion(), (ConfigWord{0, 2, 6, 0}));
  // appear=3 keeps the second device out of Present, though it already exists under the next id.
  EXPECT_EQ(bus.Device(ids[0] + 1)->Chip().type, 63);

  // Each bad text follows a valid device, and a failure plugs neither, so nothing is present.
  for (const char* bad : {"series=0x100", "colour=red", "uid=0102", "series", "type=0x3G"}) {
    bus.Reset();
    EXPECT_FALSE(bus.ConfigureFromText(std::string("series=0x14;") + bad, error)) << bad;
    EXPECT_TRUE(bus.Present().empty()) << "nothing plugged from a bad text: " << bad;
  }
}

}  // namespace
}  // namespace pelmar::sim
