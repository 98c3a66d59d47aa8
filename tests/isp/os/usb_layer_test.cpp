/*
 * Drives the USB layer against the virtual bus from the simulator library, which the layer loads
 * as its driver plugin and this program links directly. Each test can therefore plug devices and
 * inspect transfers on the very bus the layer uses. The tests cover device naming and exclusive
 * open, and bulk transfers on the bootloader endpoints. They also cover the notification thread:
 * arrival and removal events, delivery on the layer's own thread, and how unregistering waits for
 * a running handler up to kUsbNotifyStopWaitMs.
 */
#include "isp/os/usb_layer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/virtual_bootloader/virtual_usb_bus.h"

namespace trelvi::os {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;
using pelmar::sim::VirtualUsbBus;
using pelmar::sim::VirtualUsbDeviceConfig;

// The layer loads the virtual bus through TRELVIISP_USB_DRIVER; this program
// links the same library, so it controls the very bus the layer talks to.
class UsbLayerTest : public testing::Test {
 protected:
  // Set once before any test, so the variable is in place whenever the layer picks its driver.
  static void SetUpTestSuite() { setenv(kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override { bus.Reset(); }
  // The handler is cleared before the bus is reset, since each handler's context is a local of the
  // test that just ended.
  void TearDown() override {
    UsbSetDeviceNotify(nullptr, nullptr);
    bus.Reset();
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  // Bytes 2 to 4 stay zero. The signature starts at offset 5, after the command byte and the
  // length byte 18.
  const Bytes identify = [] {
    Bytes f(5 + pelmar::sim::kIdentifySignature.size(), 0x00);  // command, length 18, type, series
    f[0] = 0xA1;
    f[1] = 18;
    std::copy(pelmar::sim::kIdentifySignature.begin(), pelmar::sim::kIdentifySignature.end(), f.begin() + 5);
    return f;
  }();
};

TEST_F(UsbLayerTest, ThePluginIsTheBusThisProgramControls) {
  EXPECT_EQ(UsbDriverName(), "virtual") << UsbDriverError();
  // UsbDeviceName numbers devices in the order they were plugged, so index 2 names nothing.
  const int a = bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  const int b = bus.Plug({{0x11, 0x55, 0xF000, 0x400}, pelmar::sim::kVirtualVendorId, 0xE035});
  EXPECT_EQ(UsbDeviceName(0), bus.NameOf(a));
  EXPECT_EQ(UsbDeviceName(1), bus.NameOf(b));
  EXPECT_EQ(UsbDeviceName(2), std::nullopt);

  const std::int32_t h = UsbOpen(bus.NameOf(b));
  ASSERT_NE(h, kNoUsbHandle);
  EXPECT_EQ(UsbOpen(bus.NameOf(b)), kNoUsbHandle) << "exclusive";
  std::array<std::uint8_t, kUsbDescriptorSize> d{};
  ASSERT_TRUE(UsbGetDeviceDescriptor(h, d));
  // The product ID is read little-endian: the byte at kUsbDescriptorProductAt is the low half.
  EXPECT_EQ(d[kUsbDescriptorProductAt] | (d[kUsbDescriptorProductAt + 1] << 8), 0xE035);
  UsbClose(h);
  // Closing the handle releases the device on the bus as well.
  EXPECT_FALSE(bus.IsOpen(b));
}

TEST_F(UsbLayerTest, BulkTransfersUseTheBootloaderEndpoints) {
  VirtualUsbDeviceConfig on3{{0x11, 0x55, 0xF000, 0x400}};
  // The device answers on endpoint 3 IN, so a read on 0x82 can only time out.
  on3.reply_endpoint = pelmar::sim::kEndpoint3In;
  const int id = bus.Plug(on3);
  const std::int32_t h = UsbOpen(bus.NameOf(id));
  ASSERT_NE(h, kNoUsbHandle);
  ASSERT_TRUE(UsbSetTimeout(h, 80, 80));
  std::uint32_t length = static_cast<std::uint32_t>(identify.size());
  ASSERT_TRUE(UsbWriteData(h, identify.data(), length));
  EXPECT_EQ(length, identify.size());

  Bytes reply(64);
  length = 64;
  const auto start = Clock::now();
  // With the 80 ms time-outs set above, the read fails after at least 80 ms and reports zero
  // bytes.
  EXPECT_FALSE(UsbReadData(h, reply.data(), length)) << "endpoint 0x82 stays silent";
  EXPECT_GE(Clock::now() - start, milliseconds(80));
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(length, 0u);
  length = 64;
  ASSERT_TRUE(UsbReadEndpoint(h, 3, reply.data(), length));
  reply.resize(length);
  EXPECT_EQ(reply, (Bytes{0xA1, 0x00, 0x02, 0x00, 0x55, 0x11}));

  const auto transfers = bus.Transfers(id);
  // The timed-out read on 0x82 is recorded too, so it sits between the write on 0x02 and the read
  // on 0x83.
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_EQ(transfers[0].endpoint, 0x02);
  EXPECT_EQ(transfers[1].endpoint, 0x82);
  EXPECT_EQ(transfers[2].endpoint, 0x83);
  UsbClose(h);
}

// Collects the events the layer delivers, with the thread they came on.
struct EventLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::thread::id>> events;

  // Runs on the layer's notify thread. Each event wakes WaitFor, which gives up after two seconds
  // and then returns false.
  static void Record(std::uint32_t event, void* context) {
    auto* log = static_cast<EventLog*>(context);
    std::lock_guard lock(log->mutex);
    log->events.emplace_back(event, std::this_thread::get_id());
    log->changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(2), [&] { return events.size() >= count; });
  }
};

TEST_F(UsbLayerTest, ArrivalAndRemovalComeOnTheLayersThread) {
  EventLog log;
  ASSERT_TRUE(UsbSetDeviceNotify(EventLog::Record, &log));
  const int id = bus.Plug({{0x17, 0x30, 0x48000, 0}});
  ASSERT_TRUE(log.WaitFor(1));
  bus.Plug({{0x17, 0x30, 0x48000, 0}, pelmar::sim::kVirtualVendorId, 0x55E1, 1});
  UsbDeviceName(0);  // the scan after which the second one is there
  ASSERT_TRUE(log.WaitFor(2));
  bus.Unplug(id);
  ASSERT_TRUE(log.WaitFor(3));
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.events[0].first, kUsbEventArrival);
    EXPECT_EQ(log.events[1].first, kUsbEventArrival);
    EXPECT_NE(log.events[2].first, kUsbEventArrival);
    for (const auto& [event, thread] : log.events) {
      // Every event must come from one thread, the one UsbNotifyThreadId reports, and never from
      // the test's own.
      EXPECT_NE(thread, std::this_thread::get_id());
      EXPECT_EQ(thread, UsbNotifyThreadId());
    }
  }
  ASSERT_TRUE(UsbSetDeviceNotify(nullptr, nullptr));
  bus.Plug({{0x17, 0x30, 0x48000, 0}});
  // The pause gives a late delivery time to show up; the count must stay at three.
  std::this_thread::sleep_for(milliseconds(50));
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.events.size(), 3u) << "nothing after unregistering";
}

TEST_F(UsbLayerTest, UnregisteringWaitsForAHandlerThatIsRunning) {
  struct Slow {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
  } slow;
  ASSERT_TRUE(UsbSetDeviceNotify(
      [](std::uint32_t, void* c) {
        auto* s = static_cast<Slow*>(c);
        s->entered = true;
        std::this_thread::sleep_for(milliseconds(100));
        s->finished = true;
      },
      &slow));
  bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (!slow.entered && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(slow.entered);
  // Unregistering must not return while the 100 ms handler is running, so finished is already set
  // when it does.
  ASSERT_TRUE(UsbSetDeviceNotify(nullptr, nullptr));
  EXPECT_TRUE(slow.finished);
}

// A handler that waits on the unregistering thread holds it for the bound
// only; it ends on the layer's thread once let go, and nothing follows.
TEST_F(UsbLayerTest, UnregisteringWaitsNoLongerThanItsBound) {
  struct Stuck {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
    bool finished = false;
  } stuck;
  ASSERT_TRUE(UsbSetDeviceNotify(
      [](std::uint32_t, void* c) {
        auto* s = static_cast<Stuck*>(c);
        std::unique_lock lock(s->mutex);
        ++s->calls;
        s->changed.notify_all();
        // The handler blocks for up to ten seconds until released, far longer than the
        // unregistering bound.
        s->changed.wait_for(lock, std::chrono::seconds(10), [s] { return s->released; });
        s->finished = true;
        s->changed.notify_all();
      },
      &stuck));
  bus.Plug({{0x14, 0x3F, 0x10000, 0}});
  {
    std::unique_lock lock(stuck.mutex);
    ASSERT_TRUE(stuck.changed.wait_for(lock, std::chrono::seconds(2), [&] { return stuck.calls == 1; }));
  }
  bus.Plug({{0x14, 0x3F, 0x10000, 0}});  // queued behind the stuck call, then dropped
  const auto start = Clock::now();
  // Unregistering gives up after kUsbNotifyStopWaitMs and still reports success while the handler
  // is blocked.
  ASSERT_TRUE(UsbSetDeviceNotify(nullptr, nullptr));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(kUsbNotifyStopWaitMs));
  EXPECT_LT(waited, milliseconds(kUsbNotifyStopWaitMs + 1000));
  std::unique_lock lock(stuck.mutex);
  stuck.released = true;
  stuck.changed.notify_all();
  ASSERT_TRUE(stuck.changed.wait_for(lock, std::chrono::seconds(2), [&] { return stuck.finished; }));
  lock.unlock();
  // If the queued second arrival were still delivered, calls would reach 2 within this pause.
  std::this_thread::sleep_for(milliseconds(50));
  lock.lock();
  EXPECT_EQ(stuck.calls, 1);
}

// An event handed back to the layer comes to the handler as the driver's do;
// without a handler it goes nowhere.
TEST_F(UsbLayerTest, ARepeatedEventReachesTheHandlerOnTheLayersThread) {
  // With no handler this event is dropped, not kept for a later handler, which is why only one
  // event arrives below.
  UsbRepeatEvent(kUsbEventRemoval);
  EventLog log;
  ASSERT_TRUE(UsbSetDeviceNotify(EventLog::Record, &log));
  UsbRepeatEvent(kUsbEventRemoval);
  ASSERT_TRUE(log.WaitFor(1));
  std::this_thread::sleep_for(milliseconds(50));
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].first, kUsbEventRemoval);
  EXPECT_EQ(log.events[0].second, UsbNotifyThreadId());
}

}  // namespace
}  // namespace trelvi::os
