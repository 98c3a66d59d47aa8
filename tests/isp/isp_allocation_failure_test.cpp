// Allocation failures at every point of the calls that reach outside the
// library's guarded operations: no exception crosses the C interface or the
// USB notification thread, and no device is left open. This program replaces
// operator new (failing_allocation.cpp), so that the n-th allocation of the
// test's thread fails.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "failing_allocation.h"
#include "isp/core/device_notify.h"
#include "isp/os/serial_discovery.h"
#include "isp/os/usb_libusb_driver.h"
#include "isp_device_fixture.h"

namespace isp_test {
namespace {

// Runs `call` with allocation 0, 1, 2, ... of this thread failing, until a
// run meets no failure, and `check` after every run.
template <typename Call, typename Check>
void AtEveryAllocation(Call call, Check check) {
  constexpr long kMostAllocations = 5000;
  for (long n = 0; n < kMostAllocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    FailAllocation(n);
    EXPECT_NO_THROW(call());
    const bool failed = StopFailingAllocations();
    check();
    if (!failed) return;
  }
  FAIL() << "more than " << kMostAllocations << " allocations";
}

class IspAllocationFailure : public IspDeviceTest {
 protected:
  void TearDown() override {
    StopFailingAllocations();
    unsetenv(trelvi::os::kSerialPortsVariable);
    IspDeviceTest::TearDown();
  }

  static void ExpectEverySlotClosed() {
    for (const trelvi::IspDeviceSlot& slot : state().slots) EXPECT_EQ(slot.Handle, trelvi::kClosedHandle);
  }

  IspDeviceEntry records[32]{};
};

std::atomic<uint32_t> g_reported_count{0};
void ReportCount(int32_t /*event*/, uint32_t /*mask*/, uint32_t count) { g_reported_count = count; }

// ctest runs every test in a process of its own, so the layer's notification
// thread is started here, by the options.
TEST_F(IspAllocationFailure, OptionsThatTurnNotificationOnNeverThrow) {
  IspOptions notify{};
  notify.DeviceNotify = 1;
  notify.DeviceChangeCallback = ReportCount;
  AtEveryAllocation([&] { Select(kChip14, TRELVI_INTERFACE_USB, notify); }, [] {});
  // The last call met no failure: notification is on.
  g_reported_count = 0;
  const int id = bus().Plug({kChip14.device});
  for (int i = 0; i < 200 && g_reported_count.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(g_reported_count.load(), 1u);
  trelvi::os::UsbSetDeviceNotify(nullptr, nullptr);
  EXPECT_FALSE(bus().IsOpen(id));
}

TEST_F(IspAllocationFailure, UsbEnumerationNeverThrowsNorLeavesADeviceOpen) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  const int first = bus().Plug({kChip14.device});
  const int second = bus().Plug({kChip14.device});
  int32_t found = -1;
  AtEveryAllocation([&] { found = Trelvi_EnumDevices(records, 10, nullptr, nullptr, nullptr); },
                    [&] {
                      EXPECT_FALSE(bus().IsOpen(first));
                      EXPECT_FALSE(bus().IsOpen(second));
                      ExpectEverySlotClosed();
                      EXPECT_EQ(found, static_cast<int32_t>(state().device_count));
                    });
  EXPECT_EQ(found, 2);
}

TEST_F(IspAllocationFailure, SerialEnumerationNeverThrows) {
  Select(kChip14, TRELVI_INTERFACE_SERIAL);
  setenv(trelvi::os::kSerialPortsVariable, "/dev/ttyISP0:/dev/ttyISP1", 1);
  int32_t found = -1;
  AtEveryAllocation([&] { found = Trelvi_EnumDevices(records, 10, nullptr, nullptr, nullptr); },
                    [&] { EXPECT_EQ(found, static_cast<int32_t>(state().device_count)); });
  EXPECT_EQ(found, 2);
}

// The handler runs on the layer's thread, where an exception would end the
// process; here it is called on the test's own thread to fail its allocations.
TEST_F(IspAllocationFailure, ArrivalAndRemovalNeverThrowNorLeaveADeviceOpen) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  const int present = bus().Plug({kChip14.device});
  ASSERT_EQ(Trelvi_EnumDevices(records, 10, nullptr, nullptr, nullptr), 1);
  state().options.DeviceNotify = 1;
  const int arriving = bus().Plug({kChip14.device});
  AtEveryAllocation(
      [&] {
        state().device_count = 1;  // the arrival is taken anew each time
        trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventArrival, nullptr);
      },
      [&] {
        EXPECT_FALSE(bus().IsOpen(arriving));
        ExpectEverySlotClosed();
      });
  EXPECT_EQ(state().device_count, 2u);

  bus().Unplug(present);
  AtEveryAllocation(
      [&] {
        state().device_count = 2;
        trelvi::SetSlotPath(state().slots[0], "virtual-usb-gone");
        trelvi::SetSlotPath(state().slots[1], bus().NameOf(arriving));
        trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventRemoval, nullptr);
      },
      [&] { ExpectEverySlotClosed(); });
  EXPECT_EQ(state().device_count, 1u);
  EXPECT_EQ(trelvi::SlotPath(state().slots[0]), bus().NameOf(arriving));
}

TEST_F(IspAllocationFailure, EndCommandNeverThrowsNorLeavesTheDeviceOpen) {
  auto device = OpenUsb(kChip14);
  trelvi::CloseDeviceSlot(Slot(0));
  int32_t ended = -1;
  AtEveryAllocation([&] { ended = Trelvi_IspEnd(0, 1); },
                    [&] {
                      EXPECT_FALSE(bus().IsOpen(usb_id_));
                      ExpectEverySlotClosed();
                    });
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(device->EndValues().empty());
}

// The built-in driver starts a thread for hotplug events; when it cannot,
// nothing stays registered and stopping still returns at once.
TEST(IspAllocationFailureLibusb, EventSinkNeverThrows) {
  const TrelviUsbDriver* driver = trelvi::os::LibusbDriver();
  AtEveryAllocation([&] { driver->set_event_sink([](void*, std::uint32_t) {}, nullptr); },
                    [&] { EXPECT_EQ(driver->set_event_sink(nullptr, nullptr), 1); });
}

}  // namespace
}  // namespace isp_test
