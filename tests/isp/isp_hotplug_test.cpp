// USB arrival and removal while operations run, through the library's C
// interface on a copy just loaded, with virtual bootloaders plugged in and
// out from another thread: the device in use keeps its slot, the moves come
// once the operation has ended, and turning notification off is not held
// up for ever by a callback. The label `threads` runs these under
// ThreadSanitizer as well (tools/test.sh).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device_change_log.h"
#include "fresh_library.h"
#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"

namespace {

using isp_test::Change;
using isp_test::ClearChanges;
using isp_test::RecordChange;
using isp_test::WaitForChanges;
using pelmar::sim::BootloaderFaults;
using pelmar::sim::VirtualBootloader;
using pelmar::sim::VirtualChip;
using pelmar::sim::VirtualUsbBus;
using pelmar::sim::VirtualUsbDeviceConfig;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kEnd = 0xA2;
const VirtualChip kChip = {0x14, 0x3F, 0x10000, 0};

Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(7 + 13 * i);
  return bytes;
}

// Waits (at most 5 s) until `device` has had a request.
bool WaitForFirstRequest(const VirtualBootloader& device) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (device.Requests().empty()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

class IspHotPlug : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override {
    bus.Reset();
    ClearChanges();
  }
  void TearDown() override {
    IspOptions off = options;
    off.DeviceNotify = 0;
    lib.SetIspOption(&off);
    bus.Reset();
  }

  // Series code 0x14 over USB with notification on and the configuration a
  // virtual chip starts with (so verifying passes, and nothing is left
  // protected); no message callback (the messages would come from two
  // threads).
  void Select(TrelviDeviceChangeCallback callback = RecordChange) {
    options = IspOptions{};
    options.InterfaceType = TRELVI_INTERFACE_USB;
    options.ChipSeries = 4;
    options.ChipType = 0x3F;
    options.CfgSwitchM = options.CfgSwitchN = options.CfgSwitchO = 1;
    const uint8_t user_data[] = {0xFF, 0x00, 0xFF, 0x00};
    std::copy(std::begin(user_data), std::end(user_data), options.UserData);
    std::fill(std::begin(options.WriteProtect), std::end(options.WriteProtect), uint8_t{0xFF});
    options.DeviceNotify = 1;
    options.DeviceChangeCallback = callback;
    ASSERT_EQ(lib.SetIspOption(&options), 1);
  }

  int32_t Enumerate() {
    std::array<IspDeviceEntry, 32> records{};
    return lib.EnumDevices(records.data(), 10, nullptr, nullptr, nullptr);
  }

  // The device count as the library holds it, told by the progress call.
  bool CountIs(uint32_t count) {
    return (count == 0 || lib.IspGetOptPrograss(count - 1) != 1000) && lib.IspGetOptPrograss(count) == 1000;
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  FreshLibrary lib;
  IspOptions options{};
};

// An operation on the device at index 2 while the device at index 0 leaves
// and another one comes: the operation keeps its device, and only after it
// has ended do the slots move (the device in use becomes index 1) and the
// newcomer takes index 2.
TEST_F(IspHotPlug, EveryOperationHoldsItsDeviceWhileOthersComeAndGo) {
  const Bytes image = Pattern(200);
  struct Operation {
    const char* name;
    std::function<int32_t(FreshLibrary&, const Bytes&)> run;
    int32_t expected;
  };
  const Operation operations[] = {
      {"program", [](FreshLibrary& l, const Bytes& i) { return l.FlashProgramB(2, i.data(), 200, 1, 0, 0, 0); }, 1},
      {"verify", [](FreshLibrary& l, const Bytes& i) { return l.FlashVerifyB(2, i.data(), 200, 1, 0, 0, 0); }, 1},
      {"read configuration",
       [](FreshLibrary& l, const Bytes&) {
         std::array<uint8_t, 4> item01{};
         return l.ReadConfig(2, item01.data(), nullptr, nullptr, nullptr, nullptr);
       },
       1},
      {"remove protection", [](FreshLibrary& l, const Bytes&) { return l.IspRemoveProtect(2); }, 1},
      {"protection state", [](FreshLibrary& l, const Bytes&) { return l.GetIspCodeProtect(2); }, 0},
      {"simulated run", [](FreshLibrary& l, const Bytes&) { return l.IspSumilat(2); }, 1},
      {"end", [](FreshLibrary& l, const Bytes&) { return l.IspEnd(2, 0); }, 1},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    IspOptions off = options;
    off.DeviceNotify = 0;
    lib.SetIspOption(&off);
    bus.Reset();
    ClearChanges();
    const int a = bus.Plug({kChip});
    bus.Plug({kChip});
    const int c = bus.Plug({kChip});
    Select();
    ASSERT_EQ(Enumerate(), 3);
    auto device = bus.Device(c);
    device->SetCodeFlash(0, image);
    device->ClearLogs();
    // The first reply comes late: the others come and go meanwhile.
    BootloaderFaults slow;
    slow.reply_delay_ms = 200;
    device->SetFaults(slow);
    int d = 0;
    std::thread plugger([&] {
      if (!WaitForFirstRequest(*device)) return;
      bus.Unplug(a);
      d = bus.Plug({kChip});
      std::this_thread::sleep_for(milliseconds(50));
      device->SetFaults({});
    });
    const int32_t result = operation.run(lib, image);
    plugger.join();
    EXPECT_EQ(result, operation.expected);
    EXPECT_EQ(WaitForChanges(2), (std::vector<Change>{{4, 1u << 0, 2}, {3, 1u << 2, 3}}));
    EXPECT_TRUE(CountIs(3));

    // The device the operation used is index 1 now, the newcomer index 2.
    device->ClearLogs();
    EXPECT_EQ(lib.IspEnd(1, 0), 1);
    EXPECT_EQ(device->Commands(), Bytes{kEnd});
    EXPECT_EQ(lib.IspEnd(2, 0), 1);
    EXPECT_EQ(bus.Device(d)->EndValues(), Bytes{0});
    EXPECT_FALSE(bus.IsOpen(c));
  }
}

// Operations in a loop on the device at index 0 while devices are plugged
// in and out behind it as fast as the bus takes them: every operation
// succeeds, and once the plugging stops the table holds what is there.
TEST_F(IspHotPlug, OperationsSucceedWhileDevicesArePluggedFromAnotherThread) {
  const int kept = bus.Plug({kChip});
  Select();
  ASSERT_EQ(Enumerate(), 1);
  const Bytes image = Pattern(500);
  std::atomic<bool> stop{false};
  std::thread plugger([&] {
    std::vector<int> present;
    for (unsigned round = 0; !stop.load(); ++round) {
      present.push_back(bus.Plug({kChip}));
      if (present.size() > 3 || round % 3 == 0) {
        bus.Unplug(present.front());
        present.erase(present.begin());
      }
      std::this_thread::sleep_for(milliseconds(3));
    }
    for (int id : present) bus.Unplug(id);
  });
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::array<uint8_t, 4> item01{};
    IspDeviceEntry entry{};
    EXPECT_EQ(lib.IspSumilat(0), 1);
    EXPECT_EQ(lib.GetIspDeviceInfor(0, &entry), 1);
    EXPECT_EQ(lib.FlashProgramB(0, image.data(), 500, 1, 0, 0, 0), 1);
    EXPECT_EQ(lib.FlashVerifyB(0, image.data(), 500, 1, 0, 0, 0), 1);
    EXPECT_EQ(lib.ReadConfig(0, item01.data(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(lib.GetIspCodeProtect(0), 0);
    EXPECT_EQ(lib.IspRemoveProtect(0), 1);
    EXPECT_EQ(lib.IspEnd(0, 0), 1);
  }
  stop = true;
  plugger.join();

  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!CountIs(1) && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(CountIs(1));
  auto device = bus.Device(kept);
  device->ClearLogs();
  EXPECT_EQ(lib.IspEnd(0, 0), 1);
  EXPECT_EQ(device->Commands(), Bytes{kEnd});
  const Bytes flash = device->CodeFlash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 500), image);
}

// A change callback that waits for the thread which turns notification off.
struct BlockingCallback {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
  bool left = false;
};
BlockingCallback& Blocking() {
  static BlockingCallback blocking;
  return blocking;
}
void WaitForRelease(int32_t /*event*/, uint32_t /*mask*/, uint32_t /*count*/) {
  BlockingCallback& b = Blocking();
  std::unique_lock lock(b.mutex);
  ++b.entered;
  b.changed.notify_all();
  // Bounded, so that a library that waits for ever still lets the test end.
  b.changed.wait_for(lock, std::chrono::seconds(10), [&b] { return b.released; });
  b.left = true;
  b.changed.notify_all();
}

TEST_F(IspHotPlug, TurningNotificationOffIsNotHeldForEverByARunningCallback) {
  Select(WaitForRelease);
  bus.Plug({kChip});
  BlockingCallback& b = Blocking();
  {
    std::unique_lock lock(b.mutex);
    ASSERT_TRUE(b.changed.wait_for(lock, std::chrono::seconds(5), [&b] { return b.entered == 1; }));
  }

  IspOptions off = options;
  off.DeviceNotify = 0;
  const auto start = Clock::now();
  EXPECT_EQ(lib.SetIspOption(&off), 1);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(trelvi::os::kUsbNotifyStopWaitMs));
  EXPECT_LT(waited, milliseconds(trelvi::os::kUsbNotifyStopWaitMs + 1500));

  // The callback that was running ends when it is let go; nothing follows it.
  {
    std::unique_lock lock(b.mutex);
    b.released = true;
    b.changed.notify_all();
    ASSERT_TRUE(b.changed.wait_for(lock, std::chrono::seconds(5), [&b] { return b.left; }));
  }
  bus.Plug({kChip});
  std::this_thread::sleep_for(milliseconds(200));
  std::lock_guard lock(b.mutex);
  EXPECT_EQ(b.entered, 1);
}

// A message callback that waits for an operation on the host's thread: the
// handler's texts come after its pass, so the operation is not held up by
// the pass it would otherwise wait for.
struct BlockingMessage {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id host;
  int entered = 0;
  bool released = false;
};
BlockingMessage& MessageBlock() {
  static BlockingMessage block;
  return block;
}
void WaitForHost(int32_t /*kind*/, const TrelviChar16* /*text*/) {
  BlockingMessage& b = MessageBlock();
  std::unique_lock lock(b.mutex);
  if (std::this_thread::get_id() == b.host) return;
  ++b.entered;
  b.changed.notify_all();
  b.changed.wait_for(lock, std::chrono::seconds(10), [&b] { return b.released; });
}

TEST_F(IspHotPlug, AMessageCallbackWaitingForTheHostDoesNotHoldAnOperation) {
  BlockingMessage& b = MessageBlock();
  {
    std::lock_guard lock(b.mutex);
    b.host = std::this_thread::get_id();
  }
  const int kept = bus.Plug({kChip});
  Select();
  options.MessageCallback = WaitForHost;
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  ASSERT_EQ(Enumerate(), 1);
  // A chip that wants to be powered again fails its identify with a text.
  VirtualUsbDeviceConfig repower{kChip};
  auto device = std::make_shared<VirtualBootloader>(kChip);
  BootloaderFaults faults;
  faults.need_repower = true;
  device->SetFaults(faults);
  bus.Plug(repower, device);
  {
    std::unique_lock lock(b.mutex);
    ASSERT_TRUE(b.changed.wait_for(lock, std::chrono::seconds(5), [&b] { return b.entered == 1; }));
  }
  const auto start = Clock::now();
  EXPECT_EQ(lib.IspEnd(0, 0), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(bus.Device(kept)->EndValues(), Bytes{0});
  std::lock_guard lock(b.mutex);
  b.released = true;
  b.changed.notify_all();
}

}  // namespace
