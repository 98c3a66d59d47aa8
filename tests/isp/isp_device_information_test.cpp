// Device information (the entry's refresh and the serial poll), the
// simulated run, and the port utilities, from inside the library against
// virtual bootloaders on the virtual USB bus and behind pseudo-terminals.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "isp/core/busy_state.h"
#include "isp/core/config_bits.h"
#include "isp/os/serial_discovery.h"
#include "isp_device_fixture.h"
#include "tests/support/recording_adapter_gpio.h"
#include "tests/support/recording_serial_lines.h"

namespace isp_test {
namespace {

using pelmar::sim::BootloaderFaults;
using pelmar::sim::ConfigWord;
using pelmar::sim::VirtualBootloader;
using trelvi::os::SerialLine;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tests device information, the serial poll, the simulated run and the port utilities by calling
// the library's entry points and internals against virtual bootloaders on the virtual USB bus and
// behind pseudo-terminals. Every fixture derives from IspDeviceTest, which resets the library
// state, the bus and the message list for each test and places a single device in slot 0. The
// tests read the device's command log, the slot's fields and library state such as busy, stop
// request, quick probe and port priming. These show what each call sent, changed and reported.
// Sentinel-filled structures show which fields a call left alone.
constexpr uint8_t kIdentify = 0xA1;
constexpr uint8_t kEnd = 0xA2;
constexpr uint8_t kErase = 0xA4;
constexpr uint8_t kReadConfig = 0xA7;
constexpr uint8_t kWriteConfig = 0xA8;
// What a 4-byte field of a Sentinel entry holds when the call under test never wrote it.
constexpr uint32_t kUntouched = 0x5C5C5C5C;

// Fills every byte with 0x5C, so an untouched 32-bit field reads as kUntouched.
IspDeviceEntry Sentinel() {
  IspDeviceEntry entry;
  std::memset(&entry, 0x5C, sizeof entry);
  return entry;
}

// ---- Device information over USB: the entry from the slot, nothing sent ----

class DeviceInformation : public IspDeviceTest {};

TEST_F(DeviceInformation, UsbRefreshesTheEntryFromTheSlotWithoutAFrame) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  // Plugged after USB is selected, so the enumeration below finds it and copies its UID, boot
  // version and configuration item 0x02 into slot 0.
  const int id = bus().Plug({kChip14.device});
  auto device = bus().Device(id);
  device->SetUid({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  device->SetBootVersion({0x00, 0x02, 0x07, 0x00});
  device->SetConfigItem(0x02, {0x20, 0x00, 0xFF, 0x00});
  IspDeviceEntry records[4]{};
  ASSERT_EQ(Trelvi_EnumDevices(records, 4, nullptr, nullptr, nullptr), 1);
  // Drops the enumeration's traffic and messages, so the checks see only GetIspDeviceInfor, which
  // should send nothing.
  device->ClearLogs();
  Messages().clear();

  IspDeviceEntry entry = Sentinel();
  ASSERT_EQ(Trelvi_GetIspDeviceInfor(0, &entry), 1);
  EXPECT_TRUE(device->Requests().empty());
  EXPECT_FALSE(bus().IsOpen(id));
  EXPECT_EQ(entry.Reserved4, 0);
  EXPECT_EQ(uint32_t{entry.HasUid}, 1u);
  EXPECT_EQ(Bytes(entry.BootVersion, entry.BootVersion + 4), (Bytes{0x00, 0x02, 0x07, 0x00}));
  EXPECT_EQ(Bytes(entry.ChipUid, entry.ChipUid + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // Item 0x02 starting with 0x20 gives CfgWritable 1; further down, 0xDF, every bit but 0x20,
  // gives 0.
  EXPECT_EQ(uint32_t{entry.CfgWritable}, 1u);
  EXPECT_EQ(uint32_t{entry.PortReady}, kUntouched) << "only a serial poll says whether a port is ready";
  EXPECT_EQ(uint32_t{entry.DeviceIndex}, kUntouched);

  // HasUid as the enumeration computes it: the first four ID bytes.
  Slot(0).ChipUid = {0, 0, 0, 0, 9, 9, 9, 9};
  // Writing the slot directly shows the entry is rebuilt from the slot on each call, not from the
  // device.
  Slot(0).CfgItem02 = {0xDF, 0, 0, 0};
  ASSERT_EQ(Trelvi_GetIspDeviceInfor(0, &entry), 1);
  EXPECT_EQ(uint32_t{entry.HasUid}, 0u);
  EXPECT_EQ(uint32_t{entry.CfgWritable}, 0u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DeviceInformation, RefusalsSendOnlyTheIndexMessage) {
  Select(kChip14, TRELVI_INTERFACE_USB);
  SetSlot(0, "virtual-usb-0");
  IspDeviceEntry entry = Sentinel();
  // There is one device, so index 1 is out of range; only this refusal sends a message, of kind
  // TRELVI_MESSAGE_ERROR.
  EXPECT_EQ(Trelvi_GetIspDeviceInfor(1, &entry), 0);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Invalid device index"});
  EXPECT_EQ(Messages()[0].kind, TRELVI_MESSAGE_ERROR);
  Messages().clear();
  // A null entry and a missing chip selection are refused without a message, and the entry keeps
  // its sentinel bytes.
  EXPECT_EQ(Trelvi_GetIspDeviceInfor(0, nullptr), 0);
  state().current_chip = nullptr;
  EXPECT_EQ(Trelvi_GetIspDeviceInfor(0, &entry), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(uint32_t{entry.HasUid}, kUntouched);
  // A refusal must not leave the busy state held.
  EXPECT_FALSE(trelvi::IsBusy());
}

// ---- The serial poll ----

class SerialPoll : public IspDeviceTest {
 protected:
  // A pseudo-terminal bootloader for `device` in slot 0, not opened, with
  // the selection `chip` over the serial interface.
  std::shared_ptr<VirtualBootloader> Attach(const Chip& chip, IspOptions extra = {}) {
    // open is false, so the poll itself has to open the port.
    return OpenSerial(chip, extra, false);
  }
  int32_t Poll() { return Trelvi_GetIspDeviceInfor(0, &entry); }
  // The slot's handle differs from kClosedHandle only while a poll has left the port open.
  bool PortOpen() { return Slot(0).Handle != trelvi::kClosedHandle; }

  IspDeviceEntry entry = Sentinel();
};

TEST_F(SerialPoll, AnAnsweringBootloaderLeavesThePortOpenAndTheEntryReady) {
  auto device = Attach(kChip14);
  device->SetUid({0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0});
  // The UID's first four bytes are nonzero, so HasUid is 1.
  ASSERT_EQ(Poll(), 1);
  EXPECT_EQ(uint32_t{entry.PortReady}, 1u);
  EXPECT_EQ(uint32_t{entry.HasUid}, 1u);
  EXPECT_EQ(Bytes(entry.ChipUid, entry.ChipUid + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(PortOpen());
  // A poll sends exactly identify, then configuration read.
  EXPECT_EQ(device->Commands(), (Bytes{kIdentify, kReadConfig}));
  EXPECT_FALSE(state().quick_probe.load());
  EXPECT_FALSE(trelvi::IsBusy());
  EXPECT_TRUE(Messages().empty());

  // The second poll, on the port still open, repeats both commands.
  ASSERT_EQ(Poll(), 1);
  EXPECT_TRUE(PortOpen());
  EXPECT_EQ(device->Commands(), (Bytes{kIdentify, kReadConfig, kIdentify, kReadConfig}));
}

TEST_F(SerialPoll, AStopRequestEndsThePollWithTheEndCommandAndPortReadyZero) {
  auto device = Attach(kChip14);
  // The stop request is raised before the poll. The poll answers it with the end command carrying
  // 0 and closes the port.
  Trelvi_StopOp();
  EXPECT_EQ(Poll(), 0);
  EXPECT_FALSE(state().stop_requested.load()) << "the poll clears the stop request";
  EXPECT_EQ(uint32_t{entry.PortReady}, 0u);
  EXPECT_EQ(device->Commands(), Bytes{kEnd});
  EXPECT_EQ(device->EndValues(), Bytes{0});
  EXPECT_FALSE(PortOpen());
  EXPECT_EQ(uint32_t{entry.HasUid}, kUntouched);
  EXPECT_FALSE(state().quick_probe.load());
  // The request is spent: the next poll finds the device.
  EXPECT_EQ(Poll(), 1);
}

TEST_F(SerialPoll, APortThatCannotBeOpenedGivesPortReadyZero) {
  Attach(kChip14);
  SetSlot(0, "/nonexistent/ttyISP");
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(uint32_t{entry.PortReady}, 0u);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Faile to Open SerialPort(Err:2 Dev:/nonexistent/ttyISP!"});
}

// No answer, or an unreadable configuration: 0, PortReady as it was, no end
// command, the port closed, and the quick probe over (our mend: the next
// operation's identify reads its header as usual).
TEST_F(SerialPoll, NoAnswerLeavesPortReadyAndEndsTheQuickProbe) {
  struct Case {
    const char* name;
    BootloaderFaults faults;
  };
  BootloaderFaults silent;
  silent.silent = true;
  BootloaderFaults unreadable;
  unreadable.refuse_command = kReadConfig;
  for (const Case& c : {Case{"silent", silent}, Case{"configuration refused", unreadable}}) {
    SCOPED_TRACE(c.name);
    // Each Attach makes a new pseudo-terminal, replacing the one the fixture held.
    auto device = Attach(kChip14);
    device->SetFaults(c.faults);
    // Preset to 7 so that a field left alone can be told from one written with 0.
    entry.PortReady = 7;
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(uint32_t{entry.PortReady}, 7u);
    EXPECT_FALSE(PortOpen());
    EXPECT_TRUE(device->EndValues().empty());
    EXPECT_FALSE(state().quick_probe.load());
    EXPECT_TRUE(Messages().empty());
  }
}

// Which reported chips the poll takes for the selected one, and what the
// stored selection becomes.
TEST_F(SerialPoll, AcceptanceFollowsTheFamily) {
  struct Case {
    const char* name;
    Chip chip;  // the selection, and the chip the device reports
    bool accepted;
    uint8_t stored_series;
    uint8_t stored_type;
  };
  // Types 0x13 and 0x12 must match exactly, 0x16 compares the low four bits, and 0x17 and 0x14
  // compare the high four bits. A reported series 0x20 is taken for the series 0x18 selection with
  // type 0x35 against 0x30, but refused with 0x45. An accepted chip's series and type become the
  // stored selection.
  const Case cases[] = {
      {"series 0x20 for a 0x18 selection", {8, 0x30, {0x20, 0x35, 0x48000, 0}}, true, 0x20, 0x35},
      {"0x16: the low four bits", {6, 0x82, {0x16, 0x92, 0x70000, 0x8000}}, true, 0x16, 0x92},
      {"0x16: other low bits", {6, 0x82, {0x16, 0x83, 0x70000, 0x8000}}, false, 0x16, 0x82},
      {"0x13: the type must match", {3, 0x77, {0x13, 0x67, 0x20000, 0x800}}, false, 0x13, 0x77},
      {"0x17: the high four bits", {7, 0x52, {0x17, 0x5A, 0x20000, 0}}, true, 0x17, 0x5A},
      {"0x14: the high four bits", {4, 0x3F, {0x14, 0x3A, 0x10000, 0}}, true, 0x14, 0x3A},
      {"0x12: the type must match", {2, 0x46, {0x12, 0x47, 0xF000, 0x400}}, false, 0x12, 0x46},
      {"another series", {4, 0x3F, {0x15, 0x3F, 0x10000, 0}}, false, 0x14, 0x3F},
      // A refused chip changes no selection, its series 0x20 included.
      {"series 0x20 of another type", {8, 0x30, {0x20, 0x45, 0x48000, 0}}, false, 0x18, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages().clear();
    auto device = Attach(c.chip);
    entry.PortReady = 7;
    EXPECT_EQ(Poll(), c.accepted ? 1 : 0);
    EXPECT_EQ(uint32_t{entry.PortReady}, c.accepted ? 1u : 7u);
    EXPECT_EQ(PortOpen(), c.accepted);
    EXPECT_TRUE(device->EndValues().empty());
    IspOptions stored{};
    ASSERT_EQ(Trelvi_GetIspOption(&stored), 1);
    // ChipSeries reads back as the series code, 0x14 for the series number 4 given to Select. A
    // refused chip leaves the selection as it was.
    EXPECT_EQ(stored.ChipSeries, c.stored_series);
    EXPECT_EQ(stored.ChipType, c.stored_type);
    EXPECT_TRUE(Messages().empty());
    // Closed so the next case's Attach starts from a closed slot.
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

class PrimedPoll : public SerialPoll {
 protected:
  void SetUp() override {
    SerialPoll::SetUp();
    // Installed before the test body, so every line change the poll makes is recorded.
    trelvi::os::InstallSerialControlLines(&lines);
  }
  void TearDown() override {
    // Uninstalled before the base TearDown runs and before the recorder, a member, is destroyed.
    trelvi::os::InstallSerialControlLines(nullptr);
    SerialPoll::TearDown();
  }
  // Counts the recorded changes that put line into state on, such as the number of times DTR was
  // raised.
  std::size_t CountOf(SerialLine line, bool on) const {
    const auto changes = lines.Changes();
    return static_cast<std::size_t>(std::count_if(changes.begin(), changes.end(), [&](const auto& c) {
      return c.line == line && c.on == on;
    }));
  }
  trelvi::os::RecordingSerialLines lines;
};

// Series 0x12 with CfgSwitchG: the first poll after an enumeration resets
// the board into its bootloader by the lines; later polls keep the port
// open and never repeat it. A poll of a primed port answers within 5 ms, so
// a loaded machine may miss one; the host polls again.
TEST_F(PrimedPoll, Series12RunsTheLineSequenceOnceAndKeepsThePortOpen) {
  const Chip chip = {2, 0x46, {0x12, 0x46, 0xF000, 0x400}};
  IspOptions switch_g{};
  switch_g.CfgSwitchG = 1;
  Attach(chip, switch_g);
  IspDeviceEntry records[2]{};
  // Priming follows an enumeration, so the pseudo-terminal is enumerated once with the variable
  // set, and the variable is then removed.
  setenv(trelvi::os::kSerialPortsVariable, pty_->Path().c_str(), 1);
  ASSERT_EQ(Trelvi_EnumDevices(records, 2, nullptr, nullptr, nullptr), 1);
  unsetenv(trelvi::os::kSerialPortsVariable);

  int successes = 0;
  int kept_open = 0;
  std::optional<std::intptr_t> last_ready_handle;
  // Polls up to 60 times until the same open handle has been seen on three back-to-back successes.
  // A failed poll resets the last handle, since a primed port may miss its 5 ms answer.
  for (int poll = 0; poll < 60 && kept_open < 3; ++poll) {
    if (Poll() != 1) {
      last_ready_handle.reset();
      continue;
    }
    ++successes;
    if (last_ready_handle && *last_ready_handle == Slot(0).Handle) ++kept_open;
    last_ready_handle = Slot(0).Handle;
  }
  EXPECT_GE(successes, 4);
  EXPECT_GE(kept_open, 3);
  EXPECT_TRUE(state().port_primed);
  EXPECT_EQ(CountOf(SerialLine::kDtr, true), 1u) << "the sequence ran once";

  // DTR pulsed, then RTS held for 100 ms.
  const auto changes = lines.Changes();
  // The sequence is found from its single DTR raise, and the three changes after it are checked in
  // order.
  const auto dtr_on = std::find_if(changes.begin(), changes.end(),
                                   [](const auto& c) { return c.line == SerialLine::kDtr && c.on; });
  ASSERT_GE(changes.end() - dtr_on, 4);
  EXPECT_EQ(dtr_on[1].line, SerialLine::kDtr);
  EXPECT_FALSE(dtr_on[1].on);
  EXPECT_EQ(dtr_on[2].line, SerialLine::kRts);
  EXPECT_TRUE(dtr_on[2].on);
  EXPECT_EQ(dtr_on[3].line, SerialLine::kRts);
  EXPECT_FALSE(dtr_on[3].on);
  EXPECT_GE(dtr_on[3].at - dtr_on[2].at, milliseconds(100));

  // A new enumeration primes again.
  ASSERT_EQ(Trelvi_CloseDevice(0), 1);
  setenv(trelvi::os::kSerialPortsVariable, pty_->Path().c_str(), 1);
  ASSERT_EQ(Trelvi_EnumDevices(records, 2, nullptr, nullptr, nullptr), 1);
  unsetenv(trelvi::os::kSerialPortsVariable);
  Poll();
  EXPECT_EQ(CountOf(SerialLine::kDtr, true), 2u);
}

TEST_F(PrimedPoll, OtherSeriesAreNotPrimed) {
  IspOptions switch_g{};
  switch_g.CfgSwitchG = 1;
  Attach(kChip14, switch_g);
  // Three polls of a series 0x14 chip with CfgSwitchG touch neither line.
  for (int poll = 0; poll < 3; ++poll) Poll();
  EXPECT_EQ(CountOf(SerialLine::kDtr, true), 0u);
  EXPECT_EQ(CountOf(SerialLine::kRts, true), 0u);
  EXPECT_FALSE(state().port_primed);
}

// The poll holds the busy state for its whole length: USB arrival and
// removal handling waits meanwhile.
TEST_F(SerialPoll, ThePollHoldsTheBusyState) {
  auto device = Attach(kChip14);
  BootloaderFaults slow;
  // Only the configuration read is delayed, by 100 ms, which gives the watcher time to see the
  // busy state mid-poll.
  slow.reply_delay_ms = 100;
  slow.only_command = kReadConfig;
  device->SetFaults(slow);
  std::atomic<bool> seen_busy{false};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      // Busy is counted only once a request has arrived, so it reflects the poll and not the time
      // before it.
      if (!device->Requests().empty() && trelvi::IsBusy()) seen_busy = true;
      std::this_thread::sleep_for(milliseconds(2));
    }
  });
  EXPECT_EQ(Poll(), 1);
  // Set after Poll returns so the watcher loop ends and the thread can be joined.
  done = true;
  watcher.join();
  EXPECT_TRUE(seen_busy);
  EXPECT_FALSE(trelvi::IsBusy());
}

// ---- The simulated run ----

class SimulatedRun : public IspDeviceTest {
 protected:
  // A device for `chip` over USB in slot 0 (closed), selected with `extra`.
  std::shared_ptr<VirtualBootloader> Plug(const Chip& chip, IspOptions extra = {}) {
    // Opened through the fixture to fill the slot's chip fields, then closed so that the run opens
    // the device itself; the logs start empty.
    auto device = OpenUsb(chip, {}, extra);
    trelvi::CloseDeviceSlot(Slot(0));
    device->ClearLogs();
    return device;
  }
  // What the run writes for a device holding `read`.
  static trelvi::ConfigItems Computed(const Chip& chip, const trelvi::ConfigItems& read) {
    // Applies the library's own item computation to the items read, with the current options and
    // chip, so the expectation follows the same rules as the run.
    trelvi::ConfigItems items = read;
    trelvi::ComputeItems(state().options, trelvi::SeriesCode{chip.device.series}, chip.device.type,
                         state().current_chip->ChipType, items);
    return items;
  }
  static trelvi::ConfigItems ItemsOfDevice(const VirtualBootloader& device) {
    // Items 0x01, 0x02 and 0x04, in the order ConfigItems holds them.
    return {device.ConfigItem(0x01), device.ConfigItem(0x02), device.ConfigItem(0x04)};
  }
};

TEST_F(SimulatedRun, WritesTheConfigurationErases8KAndEndsWithOne) {
  IspOptions extra{};
  extra.ReadProtect = 1;
  extra.CfgSwitchN = 1;
  std::fill(std::begin(extra.WriteProtect), std::end(extra.WriteProtect), uint8_t{0xFF});
  auto device = Plug(kChip14, extra);
  // 0x4000 bytes of 0x3C let the checks below tell the erased 8 KB from the untouched rest.
  const Bytes image(0x4000, 0x3C);
  device->SetCodeFlash(0, image);
  const trelvi::ConfigItems expected = Computed(kChip14, ItemsOfDevice(*device));
  // Raised so that the run clearing it can be seen.
  state().port_primed = true;

  ASSERT_EQ(Trelvi_IspSumilat(0), 1);
  EXPECT_FALSE(state().port_primed);
  // The configuration is read on both sides of the write; the erase and the end command follow.
  EXPECT_EQ(device->Commands(), (Bytes{kIdentify, kReadConfig, kWriteConfig, kReadConfig, kErase, kEnd}));
  EXPECT_EQ(ItemsOfDevice(*device), expected);
  EXPECT_TRUE(device->ReadProtected());
  // One erase of 8 leaves exactly the first 0x2000 bytes at 0xFF.
  EXPECT_EQ(device->Erases(), std::vector<uint32_t>{8});
  const Bytes flash = device->CodeFlash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x2000, flash.begin() + 0x4000, [](uint8_t b) { return b == 0x3C; }))
      << "no image is written";
  EXPECT_EQ(device->EndValues(), Bytes{1});
  EXPECT_FALSE(bus().IsOpen(usb_id_));
  EXPECT_TRUE(Messages().empty());
  // The second read brings the version and unique ID into the slot.
  EXPECT_EQ(Slot(0).ChipUid, device->Uid());
}

// A series 0x12 configuration word can be 0x1005, the computation's failure
// value: the run takes it as the word it is.
TEST_F(SimulatedRun, AWordOf0x1005IsWrittenLikeAnyOther) {
  const Chip chip = {2, 0x46, {0x12, 0x46, 0xF000, 0x400}};
  IspOptions extra{};
  extra.CfgSwitchC = 1;
  extra.CfgSelectLow = 4;
  auto device = Plug(chip, extra);
  device->SetConfigItem(0x04, {0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(Trelvi_IspSumilat(0), 1);
  // Item 0x04 holds the word 0x1005 little-endian: 0x05, then 0x10.
  EXPECT_EQ(device->ConfigItem(0x04)[0], 0x05);
  EXPECT_EQ(device->ConfigItem(0x04)[1], 0x10);
  EXPECT_EQ(device->Erases(), std::vector<uint32_t>{8});
  EXPECT_EQ(device->EndValues(), Bytes{1});
}

// When the computation fails (it compares only while a verify-only run is
// on) the run stops with the computation's message alone, and still ends
// with 1 and closes the device.
TEST_F(SimulatedRun, AFailedComputationStopsWithoutAMessageOfItsOwn) {
  IspOptions extra{};
  extra.ReadProtect = 1;
  auto device = Plug(kChip14, extra);
  // verify_only makes the computation compare, and here it fails; the flag is switched off right
  // after the call.
  state().verify_only = true;
  EXPECT_EQ(Trelvi_IspSumilat(0), 0);
  state().verify_only = false;
  // Only identify and the first configuration read go before the end command.
  EXPECT_EQ(device->Commands(), (Bytes{kIdentify, kReadConfig, kEnd}));
  EXPECT_EQ(device->EndValues(), Bytes{1});
  EXPECT_FALSE(bus().IsOpen(usb_id_));
  ASSERT_EQ(Texts().size(), 1u);
  // Only the start of the text is compared.
  EXPECT_EQ(Texts()[0].rfind(u"The verify bit is error#1!", 0), 0u);
}

TEST_F(SimulatedRun, EachFailingStepHasItsMessageAndTheRunEndsWithOne) {
  struct Case {
    const char* name;
    BootloaderFaults faults;
    bool write_protect;  // options asking for write protection the device ignores
    std::u16string message;
    Bytes commands;
  };
  // no_identify answers identify with a wrong echo; no_read_back lets the first configuration read
  // through and refuses the second.
  BootloaderFaults no_identify;
  no_identify.wrong_echo = true;
  no_identify.only_command = kIdentify;
  BootloaderFaults no_read;
  no_read.refuse_command = kReadConfig;
  BootloaderFaults no_write;
  no_write.refuse_command = kWriteConfig;
  BootloaderFaults no_read_back = no_read;
  no_read_back.spare_first = 1;
  BootloaderFaults keeps_items;
  keeps_items.ignore_config_writes = true;
  BootloaderFaults no_erase;
  no_erase.refuse_command = kErase;
  // An empty message stands for the device-not-recognized text, which contains the bus path and is
  // built in the loop.
  const Case cases[] = {
      {"identify", no_identify, false, u"", {kIdentify, kEnd}},
      {"read", no_read, false, u"Read config failure.", {kIdentify, kReadConfig, kEnd}},
      {"write", no_write, false, u"Set config bit failure.", {kIdentify, kReadConfig, kWriteConfig, kEnd}},
      {"read-back", no_read_back, false, u"Read config failure#2.",
       {kIdentify, kReadConfig, kWriteConfig, kReadConfig, kEnd}},
      {"item 0x04 differs", keeps_items, true, u"Verify CfgBitVal failure.",
       {kIdentify, kReadConfig, kWriteConfig, kReadConfig, kEnd}},
      {"erase", no_erase, false, u"Failed to erase!",
       {kIdentify, kReadConfig, kWriteConfig, kReadConfig, kErase, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case plugs a new device, so the bus is emptied first.
    bus().Reset();
    Messages().clear();
    IspOptions extra{};
    // Every case but the one about item 0x04 fills WriteProtect with 0xFF; that case keeps zeros,
    // which the device then ignores.
    if (!c.write_protect) std::fill(std::begin(extra.WriteProtect), std::end(extra.WriteProtect), uint8_t{0xFF});
    auto device = Plug(kChip14, extra);
    device->SetFaults(c.faults);
    EXPECT_EQ(Trelvi_IspSumilat(0), 0);
    const std::string path = bus().NameOf(usb_id_);
    const std::u16string message =
        c.message.empty() ? u"Device not recognized by " + std::u16string(path.begin(), path.end()) + u"[#6]"
                          : c.message;
    EXPECT_EQ(Texts(), std::vector<std::u16string>{message});
    // Each failure still sends the end command right after the failed step.
    EXPECT_EQ(device->Commands(), c.commands);
    EXPECT_FALSE(bus().IsOpen(usb_id_));
  }
}

TEST_F(SimulatedRun, RefusalsBeforeTheOpenSendNothing) {
  auto device = Plug(kChip14);
  // Index 1 is out of range for the single slot; this text ends with a period.
  EXPECT_EQ(Trelvi_IspSumilat(1), 0);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Invalid device index."});
  Messages().clear();
  // With the device unplugged the open fails, and the chip configuration step reports its failure
  // too.
  bus().Unplug(usb_id_);
  EXPECT_EQ(Trelvi_IspSumilat(0), 0);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Faile to Open USBDevice!", u"LoadChipCfg failure."}));
  Messages().clear();
  // With no chip selected only the configuration text is sent, and across all three calls the
  // device received nothing.
  state().current_chip = nullptr;
  EXPECT_EQ(Trelvi_IspSumilat(0), 0);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"LoadChipCfg failure."});
  EXPECT_TRUE(device->Requests().empty());
}

// ---- Port index and lamp ----

class PortUtilities : public IspDeviceTest {
 protected:
  void SetUp() override {
    IspDeviceTest::SetUp();
    // Selected over the serial interface before any test sets slot paths.
    Select(kChip17, TRELVI_INTERFACE_SERIAL);
    trelvi::os::InstallAdapterGpio(&gpio);
  }
  void TearDown() override {
    trelvi::os::InstallAdapterGpio(nullptr);
    IspDeviceTest::TearDown();
  }
  static void SetPaths(const std::vector<std::string>& paths) {
    // SetSlot also raises the device count, so the count equals the number of paths.
    for (uint32_t i = 0; i < paths.size(); ++i) SetSlot(i, paths[i]);
  }
  static PortIndexList List(const std::vector<std::pair<std::string, uint8_t>>& entries) {
    PortIndexList list;
    // 0x5C in every byte marks fields the call never writes, such as FoundIndex past Count.
    std::memset(&list, 0x5C, sizeof list);
    list.Count = static_cast<uint8_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::memset(list.Entries[i].PortName, 0, sizeof list.Entries[i].PortName);
      // A name as long as the field is copied without a terminating zero.
      std::memcpy(list.Entries[i].PortName, entries[i].first.data(),
                  std::min(entries[i].first.size(), sizeof list.Entries[i].PortName));
      list.Entries[i].AdapterPort = entries[i].second;
    }
    return list;
  }
  trelvi::os::RecordingAdapterGpio gpio;
};

TEST_F(PortUtilities, NamesFindTheirPortsWithoutRegardToCase) {
  // A name matches a path that contains it, ignoring case, and the first slot wins. com3 is in
  // slot 1, COM7 in slot 0, and COM1 already in /dev/ttyCOM12 at slot 2. COM9 is in no path, which
  // gives 99.
  SetPaths({"/dev/ttyCOM7", "/dev/ttyCOM3", "/dev/ttyCOM12", "/dev/ttyCOM1"});
  PortIndexList list = List({{"com3", 4}, {"COM7", 9}, {"COM1", 2}, {"COM9", 6}});
  ASSERT_EQ(Trelvi_GetSeiralPortIndex(&list), 1);
  EXPECT_EQ(list.Entries[0].FoundIndex, 1);
  EXPECT_EQ(list.Entries[1].FoundIndex, 0);
  EXPECT_EQ(list.Entries[2].FoundIndex, 2) << "COM1 is in COM12, which comes first";
  EXPECT_EQ(list.Entries[3].FoundIndex, 99);
  // The name is upper-cased in place.
  EXPECT_STREQ(list.Entries[0].PortName, "COM3");
  // Each found entry's AdapterPort is copied to its slot; slot 3 keeps 0.
  EXPECT_EQ(Slot(0).AdapterPort, 9);
  EXPECT_EQ(Slot(1).AdapterPort, 4);
  EXPECT_EQ(Slot(2).AdapterPort, 2);
  EXPECT_EQ(Slot(3).AdapterPort, 0) << "a later match is not looked at";
  // The device paths keep their case: upper-cased they would name no port.
  EXPECT_EQ(trelvi::SlotPath(Slot(1)), "/dev/ttyCOM3");
  EXPECT_EQ(list.Entries[4].FoundIndex, 0x5C) << "only Count entries are read";
}

TEST_F(PortUtilities, CountsEmptyAndUnterminatedNames) {
  SetPaths({"/dev/ttyACM0", "/dev/serial/by-id/usb-ABCDEFGHIJKLMNOPQ"});
  // More entries than devices: nothing changes.
  PortIndexList list = List({{"ACM0", 1}, {"ACM0", 1}, {"ACM0", 1}});
  // Three entries against two slots refuse the whole list, leaving entries and slots unchanged.
  EXPECT_EQ(Trelvi_GetSeiralPortIndex(&list), 0);
  EXPECT_EQ(list.Entries[0].FoundIndex, 0x5C);
  EXPECT_EQ(Slot(0).AdapterPort, 0);
  list.Count = 0;
  // An empty list succeeds and a null one is refused.
  EXPECT_EQ(Trelvi_GetSeiralPortIndex(&list), 1);
  EXPECT_EQ(Trelvi_GetSeiralPortIndex(nullptr), 0);

  // An empty name names no port (every path would contain it); a name that
  // fills its 16 bytes without a zero byte is read as those 16 bytes.
  list = List({{"", 5}, {"abcdefghijklmnop", 6}});
  // The byte after the full 16-byte name is 'Q', so reading past the field would search for a
  // 17-character name.
  list.Entries[1].Unused = 'Q';
  ASSERT_EQ(Trelvi_GetSeiralPortIndex(&list), 1);
  EXPECT_EQ(list.Entries[0].FoundIndex, 99);
  EXPECT_EQ(Slot(0).AdapterPort, 0);
  EXPECT_EQ(list.Entries[1].FoundIndex, 1);
  EXPECT_EQ(Slot(1).AdapterPort, 6);
  // The name matches slot 1's path once upper-cased, and only its 16 bytes are rewritten.
  EXPECT_EQ(std::string(list.Entries[1].PortName, 16), "ABCDEFGHIJKLMNOP");
}

TEST_F(PortUtilities, TheLampFollowsTheAdapterPort) {
  using Sets = std::vector<std::pair<uint32_t, uint32_t>>;
  auto device = OpenSerial(kChip17);
  for (const auto& [port, lamp] : {std::pair<uint8_t, uint32_t>{3, 6}, {5, 14}, {12, 12}}) {
    SCOPED_TRACE(int{port});
    Slot(0).AdapterPort = port;
    gpio.Clear();
    EXPECT_EQ(Trelvi_SetPortLEDIO(0, 0x101), 1);
    EXPECT_EQ(gpio.LineSets(), (Sets{{lamp, 0x101}}));
    // The line is set through the slot's open port handle.
    EXPECT_EQ(gpio.Records()[0].handle, static_cast<int>(Slot(0).Handle));
  }
  // Our choice: an index at or above the device count, and a closed port,
  // set nothing and still answer 1.
  gpio.Clear();
  EXPECT_EQ(Trelvi_SetPortLEDIO(1, 1), 1);
  EXPECT_EQ(Trelvi_SetPortLEDIO(1000, 1), 1);
  trelvi::CloseDeviceSlot(Slot(0));
  EXPECT_EQ(Trelvi_SetPortLEDIO(0, 1), 1);
  EXPECT_TRUE(gpio.Records().empty());
  // No lamp call sends anything to the bootloader.
  EXPECT_TRUE(device->Requests().empty());
}

}  // namespace
}  // namespace isp_test
