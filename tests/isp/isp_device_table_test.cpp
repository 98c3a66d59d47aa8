// The device table as enumeration and arrival/removal leave it: serial
// paths in the slots, slots moving down past the tenth position, the busy
// state keeping the handler out.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "isp/core/busy_state.h"
#include "isp/core/device_notify.h"
#include "isp/os/serial_discovery.h"
#include "isp_device_fixture.h"

namespace isp_test {
namespace {

// One recorded device-change callback: the event code, a bit mask of the affected slots and the
// device count passed with it. The tests below expect 3 after an arrival and 4 after a removal,
// and the defaulted == lets a whole record be compared at once.
struct Change {
  int32_t event;
  uint32_t mask;
  uint32_t count;
  bool operator==(const Change&) const = default;
};
// A function-local static, because RecordChange is a plain function pointer with no context to
// carry a container; SetUp clears it so each test starts from an empty list.
std::vector<Change>& Changes() {
  static std::vector<Change> changes;
  return changes;
}
void RecordChange(int32_t event, uint32_t mask, uint32_t count) { Changes().push_back({event, mask, count}); }

class IspDeviceTable : public IspDeviceTest {
 protected:
  void SetUp() override {
    IspDeviceTest::SetUp();
    Changes().clear();
  }
  // The serial port list is removed before the base teardown so a list set by one test cannot
  // reach the next.
  void TearDown() override {
    unsetenv(trelvi::os::kSerialPortsVariable);
    IspDeviceTest::TearDown();
  }
  // Notification as the handler sees it, without registering with the layer:
  // the test calls the handler itself, on its own thread.
  static void NotifyOn() {
    state().options.DeviceNotify = 1;
    state().options.DeviceChangeCallback = RecordChange;
  }
  // Forty entries, more than the most any test here asks for (twelve).
  std::vector<IspDeviceEntry> records = std::vector<IspDeviceEntry>(40);
};

TEST_F(IspDeviceTable, SerialEnumerationPutsThePathsIntoSlotsAndClosesWhatWasOpen) {
  Select(kChip14, TRELVI_INTERFACE_SERIAL);
  // A port left open by an earlier operation is closed, not forgotten.
  const int left_open = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(left_open, 0);
  trelvi::HoldHandle(state().slots[5], left_open, trelvi::kSerialTransport);
  // Three ports are listed, but the maximum passed below is 2, so only slots 0 and 1 get paths and
  // slot 2 stays empty.
  setenv(trelvi::os::kSerialPortsVariable, "/dev/ttyISP0:/dev/ttyISP1:/dev/ttyISP2", 1);

  ASSERT_EQ(Trelvi_EnumDevices(records.data(), 2, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(trelvi::SlotPath(state().slots[0]), "/dev/ttyISP0");
  EXPECT_EQ(trelvi::SlotPath(state().slots[1]), "/dev/ttyISP1");
  EXPECT_EQ(trelvi::SlotPath(state().slots[2]), "");
  EXPECT_EQ(state().slots[1].DeviceIndex, 1u);
  // Every slot is checked, slot 5 included.
  for (const trelvi::IspDeviceSlot& slot : state().slots) EXPECT_EQ(slot.Handle, trelvi::kClosedHandle);
  // F_GETFD on a closed descriptor fails with -1.
  EXPECT_EQ(fcntl(left_open, F_GETFD), -1) << "the descriptor was closed";
}

TEST_F(IspDeviceTable, RemovedSlotsMoveTheLaterOnesDownPastTheTenth) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  std::vector<int> ids;
  // Twelve devices, so the table reaches index 11, past the tenth slot.
  for (int i = 0; i < 12; ++i) ids.push_back(bus().Plug({kChip14.device}));
  ASSERT_EQ(Trelvi_EnumDevices(records.data(), 12, nullptr, nullptr, nullptr), 12);
  NotifyOn();

  bus().Unplug(ids[9]);
  // Unplug changes only the virtual bus; calling the handler directly processes the removal on
  // this thread before the checks run.
  trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventRemoval, nullptr);
  // ids[9] sat in slot 9, so the mask is 1 << 9 = 0x200 and the count drops from 12 to 11.
  EXPECT_EQ(Changes().back(), (Change{4, 1u << 9, 11}));
  ASSERT_EQ(state().device_count, 11u);
  EXPECT_EQ(trelvi::SlotPath(state().slots[9]), bus().NameOf(ids[10]));
  EXPECT_EQ(trelvi::SlotPath(state().slots[10]), bus().NameOf(ids[11]));
  // DeviceIndex follows the new position; it is not kept from enumeration.
  EXPECT_EQ(state().slots[10].DeviceIndex, 10u);
  EXPECT_EQ(trelvi::SlotPath(state().slots[11]), "");

  // Two gone at once: both slots go, the rest close up in order.
  bus().Unplug(ids[0]);
  bus().Unplug(ids[1]);
  trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventRemoval, nullptr);
  // Slots 0 and 1 go in one event: the mask is 0b11 = 3 and the count is 11 - 2 = 9, with a single
  // change reported.
  EXPECT_EQ(Changes().back(), (Change{4, 0b11, 9}));
  EXPECT_EQ(trelvi::SlotPath(state().slots[0]), bus().NameOf(ids[2]));
  // ids[11] was in slot 10 after the first removal; moving down two places puts it in slot 8, the
  // last of nine.
  EXPECT_EQ(trelvi::SlotPath(state().slots[8]), bus().NameOf(ids[11]));
}

TEST_F(IspDeviceTable, ArrivalFillsTheNextSlotAndStandsAsideWhileBusy) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  bus().Plug({kChip14.device});
  ASSERT_EQ(Trelvi_EnumDevices(records.data(), 10, nullptr, nullptr, nullptr), 1);
  NotifyOn();
  pelmar::sim::VirtualUsbDeviceConfig other;
  other.chip = {0x14, 0x3A, 0x10000, 0};
  const int id = bus().Plug(other);
  bus().Device(id)->SetUid({0, 0, 0, 9, 1, 1, 1, 1});

  {
    const trelvi::BusyScope busy;
    trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventArrival, nullptr);
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(state().device_count, 1u);
  }

  trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventArrival, nullptr);
  // The new device takes slot 1, the next one after slot 0: the mask is 1 << 1 = 2 and the count
  // is 2.
  EXPECT_EQ(Changes().back(), (Change{3, 1u << 1, 2}));
  const trelvi::IspDeviceSlot& slot = state().slots[1];
  EXPECT_EQ(trelvi::SlotPath(slot), bus().NameOf(id));
  EXPECT_EQ(slot.HasUid, 1u);
  EXPECT_EQ(slot.ChipUid, bus().Device(id)->Uid());
  EXPECT_EQ(slot.CfgItem04, bus().Device(id)->ConfigItem(0x04));
  // The arrival reads the UID and config item, yet leaves both the slot and the bus device closed.
  EXPECT_EQ(slot.Handle, trelvi::kClosedHandle);
  EXPECT_FALSE(bus().IsOpen(id));

  // Other interfaces leave the table alone.
  state().options.InterfaceType = TRELVI_INTERFACE_SERIAL;
  bus().Unplug(id);
  trelvi::HandleUsbDeviceEvent(trelvi::os::kUsbEventRemoval, nullptr);
  EXPECT_EQ(state().device_count, 2u);
  EXPECT_EQ(Changes().size(), 1u);
}

}  // namespace
}  // namespace isp_test
