// Programming, verifying, code protection, configuration read-out and the
// end command through the library's C interface, each test on a copy of the
// library just loaded, against virtual bootloaders on the virtual USB bus
// (loaded as the library's USB driver) and behind pseudo-terminals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fresh_library.h"
#include "isp/os/serial_discovery.h"
#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"

namespace {

using pelmar::sim::BootloaderFaults;
using pelmar::sim::ConfigWord;
using pelmar::sim::VirtualBootloader;
using pelmar::sim::VirtualChip;
using pelmar::sim::VirtualUsbBus;
using pelmar::sim::VirtualUsbDeviceConfig;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIdentify = 0xA1;
constexpr uint8_t kErase = 0xA4;
constexpr uint8_t kProgram = 0xA5;
constexpr uint8_t kReadConfig = 0xA7;
constexpr uint8_t kWriteConfig = 0xA8;

// Message texts gathered by Record. They live in a function-local static so that a plain function
// pointer, which has no captured state, can reach them. SetUp clears them before each test, and
// tests clear them again just before the step they check.
std::vector<std::u16string>& Received() {
  static std::vector<std::u16string> texts;
  return texts;
}
// Handed to the library as IspOptions::MessageCallback. It ignores the kind and appends each text
// in arrival order, so Received().back() is always the latest message.
void Record(int32_t /*kind*/, const TrelviChar16* text) { Received().push_back(text); }

// Looks for an exact match anywhere among the recorded texts, so it tells whether a message
// appeared at all, whatever came before or after it.
bool Said(const std::u16string& text) {
  return std::find(Received().begin(), Received().end(), text) != Received().end();
}

// Repeatable image bytes, 3 + 11*i + (i >> 9), cut to 8 bits: positions 0, 1 and 2 hold 3, 14 and
// 25. Without the shift term the bytes repeat every 256 positions. With it, positions 512 apart
// hold different values, so a block written to the wrong place does not compare equal.
Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(3 + 11 * i + (i >> 9));
  return bytes;
}

// Compares only the first image.size() bytes of the code flash and ignores what lies after them. A
// flash shorter than the image fails the size check before std::equal could read past its end.
bool FlashHolds(const VirtualBootloader& device, const Bytes& image) {
  const Bytes flash = device.CodeFlash();
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// Number of times one command byte occurs in a device's command log.
std::size_t CountOf(const Bytes& commands, uint8_t command) {
  return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

// Each test gets its own FreshLibrary in lib. The bus is a process-wide singleton, so it is reset
// on both sides of every test to keep one test's plugged devices out of the next.
class IspProgramming : public ::testing::Test {
 protected:
  // Set once for the whole suite, so that every library copy the tests load finds the virtual USB
  // plugin through this variable.
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override {
    bus.Reset();
    Received().clear();
  }
  void TearDown() override {
    bus.Reset();
    // Serial tests set this variable to a pseudo-terminal's path. Removing it keeps a stale path
    // away from the tests that follow.
    unsetenv(trelvi::os::kSerialPortsVariable);
  }

  // Plugs a device and selects its chip over USB, English messages.
  std::shared_ptr<VirtualBootloader> PlugAndSelect(const VirtualChip& chip, uint8_t series_number, uint8_t type,
                                                   IspOptions extra = {}) {
    VirtualUsbDeviceConfig config;
    config.chip = chip;
    // Kept so that tests can check afterwards, through bus.IsOpen, that the library released the
    // device.
    usb_id = bus.Plug(config);
    Select(TRELVI_INTERFACE_USB, series_number, type, extra);
    return bus.Device(usb_id);
  }

  // Fields the caller set in extra are kept. Interface, series, type, Language 0 and the recording
  // callback are always overwritten. The ASSERT inside this void helper ends only the helper on
  // failure, not the calling test.
  void Select(uint32_t interface_type, uint8_t series_number, uint8_t type, IspOptions extra = {}) {
    extra.InterfaceType = interface_type;
    extra.ChipSeries = series_number;
    extra.ChipType = type;
    extra.Language = 0;
    extra.MessageCallback = Record;
    ASSERT_EQ(lib.SetIspOption(&extra), 1);
  }

  // Returns the count EnumDevices reports, with 10 as the limit passed. The three by-pointer
  // arguments start at zero and are not looked at afterwards.
  int32_t Enumerate() {
    uint8_t series = 0;
    uint8_t type = 0;
    uint32_t zero = 0;
    return lib.EnumDevices(records, 10, &series, &type, &zero);
  }

  // Programs device index 0. binary 1 passes raw bytes; 0 is used for Intel HEX text, as in
  // HexImageEndToEnd.
  int32_t Program(const Bytes& image, uint32_t binary = 1) {
    return lib.FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), binary, 0, 0, 0);
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  FreshLibrary lib;
  // Room for 32 entries, although Enumerate passes 10 as its limit.
  IspDeviceEntry records[32]{};
  int usb_id = 0;
};

// The chip most tests plug: series 0x14, type 0x3F. FirmwareUpgradeFlowOverUsb shows the library
// erasing it as 64 KB.
const VirtualChip kBox = {0x14, 0x3F, 0x10000, 0};

// The firmware upgrade's own calls: its option record (no callbacks), the
// enumeration, the protection removal and a binary image, on a box whose
// bootloader was left protected.
TEST_F(IspProgramming, FirmwareUpgradeFlowOverUsb) {
  // Plugged directly rather than through PlugAndSelect, because this test builds its own option
  // record with no message callback.
  const int id = bus.Plug(VirtualUsbDeviceConfig{kBox});
  auto device = bus.Device(id);
  // Both protections on, so IspRemoveProtect has something to undo before programming.
  device->SetProtection(true, true);

  IspOptions options{};
  options.InterfaceType = TRELVI_INTERFACE_USB;
  options.ChipType = 0x3F;
  options.ChipSeries = 4;
  options.CfgSwitchA = 1;
  options.RunAfterEnd = 1;
  options.ReadProtect = 1;
  options.DeviceNotify = 0;
  options.EraseWholeFlash = 1;
  options.CfgSwitchI = 1;
  options.CfgSwitchM = 0;
  options.CfgSwitchN = 1;
  options.CfgSwitchO = 1;
  options.UserData[0] = 0;
  options.UserData[2] = 0;
  options.WriteProtect[0] = options.WriteProtect[1] = options.WriteProtect[2] = options.WriteProtect[3] = 0xFF;
  options.CfgSelectHigh = 0xFF;
  // The result of SetIspOption is not asserted here.
  lib.SetIspOption(&options);

  IspDeviceEntry list[32]{};
  uint8_t series = 0;
  uint8_t type = 0;
  uint32_t zero = 0;
  ASSERT_EQ(lib.EnumDevices(list, 10, &series, &type, &zero), 1);
  // Later calls use the index the enumeration reported rather than assuming 0.
  const uint32_t index = list[0].DeviceIndex;
  ASSERT_NE(lib.IspRemoveProtect(index), 0);
  EXPECT_FALSE(device->ReadProtected());
  EXPECT_FALSE(device->WriteProtected());

  const Bytes image = Pattern(40000);
  ASSERT_NE(lib.FlashProgramB(index, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 0);
  EXPECT_TRUE(FlashHolds(*device, image));
  const Bytes flash = device->CodeFlash();
  // Every byte past the image must read 0xFF, which shows that EraseWholeFlash cleared flash the
  // image does not cover.
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(image.size()), flash.end(),
                          [](uint8_t b) { return b == 0xFF; }))
      << "the whole flash was erased";
  // Exactly one erase request, sized 64 for this 0x10000-byte chip.
  EXPECT_EQ(device->Erases(), std::vector<uint32_t>{64});
  // Two end commands with value 1, one each from IspRemoveProtect and FlashProgramB, as
  // RunAfterEnd asks.
  EXPECT_EQ(device->EndValues(), (Bytes{1, 1})) << "both calls reset the box into its program";
  // The configuration the options ask for: read protection on, USER byte
  // with CfgSwitchN and CfgSwitchO set, user data 0, no write protection.
  EXPECT_EQ(device->ConfigItem(0x01), (ConfigWord{0xFF, 0xFF, 0xFB, 0x04}));
  // Item 0x02 carries the user data, set to zero in the options.
  EXPECT_EQ(device->ConfigItem(0x02), (ConfigWord{0x00, 0x00, 0x00, 0x00}));
  // All 0xFF here matches the WriteProtect bytes of 0xFF, which the test treats as no write
  // protection.
  EXPECT_EQ(device->ConfigItem(0x04), (ConfigWord{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(lib.IspGetOptPrograss(index), 100);
  // The library closes the device after its last call.
  EXPECT_FALSE(bus.IsOpen(id));
}

TEST_F(IspProgramming, FlashOverAPseudoTerminalAndVerify) {
  auto device = std::make_shared<VirtualBootloader>(kBox);
  pelmar::sim::PtyBootloader pty(device);
  ASSERT_TRUE(pty.Ok());
  // The library finds the serial port through this variable, so it enumerates the pseudo-terminal.
  setenv(trelvi::os::kSerialPortsVariable, pty.Path().c_str(), 1);
  IspOptions extra{};
  extra.RunAfterEnd = 1;
  Select(TRELVI_INTERFACE_SERIAL, 4, 0x3F, extra);
  ASSERT_EQ(Enumerate(), 1);

  const Bytes image = Pattern(1000);
  ASSERT_EQ(Program(image), 1);
  EXPECT_TRUE(FlashHolds(*device, image));
  // One end command with value 1, sent by the program call because RunAfterEnd is set.
  EXPECT_EQ(device->EndValues(), Bytes{1});
  EXPECT_EQ(lib.FlashVerifyB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);
  // Zero means every frame the library sent parsed at the pseudo-terminal side.
  EXPECT_EQ(pty.BadFrames(), 0u);
}

// A host waiting for a target on a serial port: it lists the ports, polls
// until the bootloader answers (the target enters it a few polls late), and
// programs over the port the poll left open.
TEST_F(IspProgramming, SerialProgrammingAfterPollingForTheBootloader) {
  auto device = std::make_shared<VirtualBootloader>(kBox);
  BootloaderFaults asleep;
  // While silent, the device gives no reply, so the first polls fail.
  asleep.silent = true;
  device->SetFaults(asleep);
  pelmar::sim::PtyBootloader pty(device);
  ASSERT_TRUE(pty.Ok());
  setenv(trelvi::os::kSerialPortsVariable, pty.Path().c_str(), 1);
  IspOptions extra{};
  extra.RunAfterEnd = 1;
  Select(TRELVI_INTERFACE_SERIAL, 4, 0x3F, extra);
  ASSERT_EQ(Enumerate(), 1);

  IspDeviceEntry entry{};
  int polls = 0;
  // Worked trace: calls with polls 0, 1 and 2 fail, and during the third the device is woken.
  // polls becomes 3, the fourth call succeeds and the loop stops, which is why polls must equal 3.
  // The limit of 50 only stops a hang.
  for (; polls < 50 && lib.GetIspDeviceInfor(0, &entry) != 1; ++polls) {
    if (polls == 2) device->SetFaults({});
  }
  // PortReady set shows the poll left the port open, and the program call below goes over that
  // same port.
  ASSERT_EQ(uint32_t{entry.PortReady}, 1u);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(uint32_t{entry.HasUid}, 1u);

  const Bytes image = Pattern(3000);
  ASSERT_EQ(Program(image), 1);
  EXPECT_TRUE(FlashHolds(*device, image));
  EXPECT_EQ(device->EndValues(), Bytes{1});
  EXPECT_EQ(pty.BadFrames(), 0u);
}

// Verify-only reads a protected chip: no protection refusal, nothing
// erased, programmed or configured, and it checks the configuration too.
TEST_F(IspProgramming, VerifyOnlyPassesOverAProtectedChip) {
  IspOptions extra{};
  // The configuration the protected chip holds: read protection, USER
  // byte 0xFF, user data FF . FF ., write protection 00 00 00 00.
  extra.ReadProtect = 1;
  // These values mirror the configuration the protected chip holds, so the configuration check
  // done by verify finds a match.
  extra.CfgSwitchM = extra.CfgSwitchN = extra.CfgSwitchO = 1;
  extra.UserData[0] = extra.UserData[2] = 0xFF;
  auto device = PlugAndSelect(kBox, 4, 0x3F, extra);
  const Bytes image = Pattern(3000);
  // The image is placed directly in flash, then protection is set, so no library write is needed
  // before verifying.
  device->SetCodeFlash(0, image);
  device->SetProtection(true, true);
  ASSERT_EQ(Enumerate(), 1);
  // Clears enumeration's traffic so that only the verify call's commands are counted.
  device->ClearLogs();

  EXPECT_EQ(lib.FlashVerifyB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);
  const Bytes commands = device->Commands();
  // Verify-only must send no erase, program or configuration-write command.
  EXPECT_EQ(CountOf(commands, kErase) + CountOf(commands, kProgram) + CountOf(commands, kWriteConfig), 0u);
  EXPECT_TRUE(Said(u"Verifying..."));
  EXPECT_FALSE(Said(u"Read-Protect is enabled,Please disable code-protect first!"));
  EXPECT_EQ(lib.IspGetOptPrograss(0), 100);
  EXPECT_TRUE(device->ReadProtected()) << "nothing was written";

  // Other flash contents fail the verify.
  Bytes other = image;
  // Flipping one bit at byte 2000 is enough to fail the compare.
  other[2000] ^= 0x01;
  Received().clear();
  EXPECT_EQ(lib.FlashVerifyB(0, other.data(), static_cast<uint32_t>(other.size()), 1, 0, 0, 0), 0);
  EXPECT_EQ(Received().back(), u"Failure");
}

// Progress read from another thread while a 64 KB image goes out: at most
// 49 while program requests are still to come, 100 at the end.
TEST_F(IspProgramming, ProgressSeenFromAnotherThread) {
  auto device = PlugAndSelect(kBox, 4, 0x3F);
  ASSERT_EQ(Enumerate(), 1);
  const Bytes image = Pattern(0x10000);
  // 65536 bytes in 56-byte chunks takes (65536 + 55) / 56 = 1171 requests, plus the empty closing
  // one: 1172.
  const std::size_t program_requests = (image.size() + 55) / 56 + 1;  // the chunks and the empty one

  std::atomic<bool> done{false};
  // The main thread waits on this flag so that the poller is already sampling before programming
  // starts.
  std::atomic<bool> polling{false};
  int32_t highest_while_programming = -1;
  std::size_t samples_while_programming = 0;
  int32_t highest = -1;
  std::thread poller([&] {
    polling = true;
    while (!done.load()) {
      // Progress is read before the command count. A count still short of the total therefore
      // proves this progress value was taken before the last program request went out.
      const int32_t value = lib.IspGetOptPrograss(0);
      const std::size_t sent = CountOf(device->Commands(), kProgram);
      highest = std::max(highest, value);
      if (sent < program_requests) {  // read before the last program request went out
        highest_while_programming = std::max(highest_while_programming, value);
        ++samples_while_programming;
      }
    }
  });
  while (!polling.load()) std::this_thread::yield();
  const int32_t result = Program(image);
  // The shared counters are only read after join, so the main thread never reads them while the
  // poller writes.
  done = true;
  poller.join();

  ASSERT_EQ(result, 1);
  EXPECT_GT(samples_while_programming, 0u);
  // Progress must stay at or below 49 until the last program request has been sent.
  EXPECT_LE(highest_while_programming, 49);
  EXPECT_LE(highest, 100);
  EXPECT_EQ(lib.IspGetOptPrograss(0), 100);
  EXPECT_EQ(CountOf(device->Commands(), kProgram), program_requests);
}

// Series 0x14 chips report their flash size in bit 0 of their type.
TEST_F(IspProgramming, Series14FlashSizeFollowsTheReportedType) {
  struct Case {
    uint8_t reported_type;
    uint32_t kilobytes;
  };
  IspOptions extra{};
  extra.EraseWholeFlash = 1;
  // 0x32 has bit 0 clear and gets 32 KB; 0x3F has bit 0 set and gets 64 KB. The erase size shows
  // which one the library chose.
  for (const Case& c : {Case{0x32, 32}, Case{0x3F, 64}}) {
    SCOPED_TRACE(int{c.reported_type});
    // Every case plugs a new device, so the bus is reset first and only that device is present.
    bus.Reset();
    // Selection always names type 0x3F; only the type the chip reports differs.
    auto device = PlugAndSelect({0x14, c.reported_type, 0x10000, 0}, 4, 0x3F, extra);
    ASSERT_EQ(Enumerate(), 1);
    ASSERT_EQ(Program(Pattern(512)), 1);
    EXPECT_EQ(device->Erases(), std::vector<uint32_t>{c.kilobytes});
  }
  // The smaller chip takes no image beyond its 32 KB.
  bus.Reset();
  PlugAndSelect({0x14, 0x32, 0x10000, 0}, 4, 0x3F, extra);
  ASSERT_EQ(Enumerate(), 1);
  Received().clear();
  // 0x8008 bytes is 32776, eight more than 32 KB, so the image must be refused.
  EXPECT_EQ(Program(Pattern(0x8008)), 0);
  EXPECT_EQ(Received().back(), u"Userfile is invalid or too large.");
}

// Intel HEX text of an image, 16 data bytes a record, CR LF line ends.
std::string HexText(const Bytes& image) {
  std::string text;
  char line[80];
  for (std::size_t at = 0; at < image.size(); at += 16) {
    // The last record holds whatever bytes remain, fewer than 16 when the size is not a multiple
    // of 16.
    const std::size_t n = std::min<std::size_t>(16, image.size() - at);
    // The checksum sum starts with the byte count and both address bytes; the record type 00 adds
    // nothing. Addresses are written as 16 bits with no extended-address records, so the 1000-byte
    // image used here fits.
    unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
    std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
    text += line;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, "%02X", image[at + i]);
      text += line;
      sum += image[at + i];
    }
    // Two's complement of the low sum byte. Example: one byte 0x03 at address 0 sums to 1 + 3 = 4,
    // so the checksum is 0xFC.
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  // The end-of-file record closes the text.
  return text + ":00000001FF\r\n";
}

TEST_F(IspProgramming, HexImageEndToEnd) {
  auto device = PlugAndSelect(kBox, 4, 0x3F);
  ASSERT_EQ(Enumerate(), 1);
  const Bytes image = Pattern(1000);
  const std::string text = HexText(image);
  // binary 0 makes the library parse the bytes as HEX text; the flash must then hold the decoded
  // image.
  ASSERT_EQ(Program(Bytes(text.begin(), text.end()), 0), 1);
  EXPECT_TRUE(FlashHolds(*device, image));
}

// A user file without a single image byte is refused before the device is
// asked anything: the run would erase (all of the flash with
// EraseWholeFlash) and report success.
TEST_F(IspProgramming, AnEmptyImageIsRefusedBeforeTheDeviceIsAsked) {
  struct Case {
    const char* name;
    std::string file;
    uint32_t binary;
    uint32_t erase_whole;
    uint32_t language;
    const char16_t* text;
  };
  const char16_t* english = u"Userfile is invalid or too large.";
  const Case cases[] = {
      {"binary of no bytes", "", 1, 0, 0, english},
      {"binary of no bytes, whole flash, Chinese", "", 1, 1, 1, u"用户目标文件名无效或文件过大"},
      {"HEX with an end record only", ":00000001FF\r\n", 0, 1, 0, english},
      {"HEX with address records and a data record of no bytes",
       ":020000040000FA\r\n:0000000000\r\n:00000001FF\r\n", 0, 0, 0, english},
  };
  // The whole flash is filled first, so any erase or write would show as a changed byte.
  const Bytes before = Pattern(kBox.code_flash_size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.Reset();
    auto device = PlugAndSelect(kBox, 4, 0x3F);
    IspOptions options{};
    // Starts from the options PlugAndSelect set and changes only series, whole-flash erase and
    // language. Language 1 brings the Chinese text.
    ASSERT_EQ(lib.GetIspOption(&options), 1);
    options.ChipSeries = 4;
    options.EraseWholeFlash = c.erase_whole;
    options.Language = c.language;
    ASSERT_EQ(lib.SetIspOption(&options), 1);
    ASSERT_EQ(Enumerate(), 1);
    device->SetCodeFlash(0, before);
    device->ClearLogs();
    Received().clear();
    const Bytes file(c.file.begin(), c.file.end());
    // A non-null pointer even for no bytes: the null image has its own refusal.
    const uint8_t none = 0;
    const uint8_t* data = file.empty() ? &none : file.data();
    const auto length = static_cast<uint32_t>(file.size());
    EXPECT_EQ(lib.FlashProgramB(0, data, length, c.binary, 0, 0, 0), 0);
    EXPECT_EQ(lib.FlashVerifyB(0, data, length, c.binary, 0, 0, 0), 0);
    // Exactly one refusal message from each of the two calls, and nothing else.
    EXPECT_EQ(Received(), (std::vector<std::u16string>{c.text, c.text}));
    // No request reached the device at all, not even identify.
    EXPECT_TRUE(device->Requests().empty());
    EXPECT_EQ(device->CodeFlash(), before);
    EXPECT_FALSE(bus.IsOpen(usb_id));
  }
}

TEST_F(IspProgramming, RemoveProtectWritesReadsBackAndEnds) {
  struct Row {
    const char* name;
    uint8_t series_number, type;
    VirtualChip chip;
    // Runs after enumeration and ClearLogs, so the faults it sets only affect IspRemoveProtect.
    void (*arrange)(VirtualBootloader&);
    int32_t result;
    Bytes ends;
    const char16_t* message;  // the last message, or nullptr for none
  };
  // End value 0 in the 0x23 to 0x25 rows means the chip stays in its bootloader after the removal.
  // The 0x13 row has no ends because the library refuses before sending anything.
  const Row rows[] = {
      {"0x14 protected", 4, 0x3F, kBox, [](VirtualBootloader& d) { d.SetProtection(true, true); }, 1, {1}, nullptr},
      {"0x23 stays in its bootloader", 13, 0x50, {0x23, 0x50, 0xF800, 0},
       [](VirtualBootloader& d) { d.SetProtection(true, false); }, 1, {0}, nullptr},
      {"0x24 stays in its bootloader", 14, 0x30, {0x24, 0x30, 0xF800, 0},
       [](VirtualBootloader& d) { d.SetProtection(false, true); }, 1, {0}, nullptr},
      {"0x25 stays in its bootloader", 15, 0x30, {0x25, 0x31, 0xF800, 0}, [](VirtualBootloader&) {}, 1, {0},
       nullptr},
      {"0x13 has no protection to remove", 3, 0x77, {0x13, 0x77, 0x20000, 0x800}, [](VirtualBootloader&) {}, 0,
       {}, u"This function is invalid for curren chip!."},
      {"option bytes read back unchanged", 4, 0x3F, kBox,
       [](VirtualBootloader& d) {
         d.SetProtection(true, false);
         BootloaderFaults f;
         f.ignore_config_writes = true;
         d.SetFaults(f);
       },
       0, {1}, u"Verify CfgBitVal failure#1."},
      {"0x21 checks its protection pair, then item 0x04", 11, 0x30, {0x21, 0x30, 0x4000, 0},
       [](VirtualBootloader& d) {
         d.SetProtection(false, true);
         BootloaderFaults f;
         f.ignore_config_writes = true;
         d.SetFaults(f);
       },
       0, {1}, u"Verify CfgBitVal failure#3."},
      {"identify fails", 4, 0x3F, kBox,
       [](VirtualBootloader& d) {
         BootloaderFaults f;
         f.wrong_echo = true;
         f.only_command = kIdentify;
         d.SetFaults(f);
       },
       0, {1}, u"Fail to distinguish chip!"},
      {"write fails", 4, 0x3F, kBox,
       [](VirtualBootloader& d) {
         BootloaderFaults f;
         f.refuse_command = kWriteConfig;
         d.SetFaults(f);
       },
       0, {1}, u"Set config bit failure."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bus.Reset();
    auto device = PlugAndSelect(row.chip, row.series_number, row.type);
    ASSERT_EQ(Enumerate(), 1);
    device->ClearLogs();
    Received().clear();
    row.arrange(*device);
    EXPECT_EQ(lib.IspRemoveProtect(0), row.result);
    EXPECT_EQ(device->EndValues(), row.ends);
    if (row.message == nullptr) {
      EXPECT_TRUE(Received().empty());
    } else {
      ASSERT_FALSE(Received().empty());
      EXPECT_EQ(Received().back(), row.message);
    }
    if (row.result == 1) {
      EXPECT_FALSE(device->ReadProtected());
      EXPECT_FALSE(device->WriteProtected());
    }
    // Only refusal rows have no end values, and for them the device must have received no request.
    if (row.ends.empty()) {
      EXPECT_TRUE(device->Requests().empty()) << "a refusal sends nothing";
    }
    EXPECT_FALSE(bus.IsOpen(usb_id));
  }
}

TEST_F(IspProgramming, CodeProtectionIsZeroOneOrTwo) {
  struct Row {
    const char* name;
    uint8_t series_number, type;
    VirtualChip chip;
    void (*arrange)(VirtualBootloader&);
    // 0 means no protection; 1 means read protection or any write-protection bit is on; 2 is
    // returned when the state could not be read or the chip has no protection bytes.
    int32_t state;
    const char16_t* message;
  };
  const Row rows[] = {
      {"free", 4, 0x3F, kBox, [](VirtualBootloader&) {}, 0, nullptr},
      {"one write protection bit", 4, 0x3F, kBox,
       [](VirtualBootloader& d) { d.SetConfigItem(0x04, {0xFF, 0xFF, 0xFF, 0x7F}); }, 1, nullptr},
      {"read protection", 4, 0x3F, kBox, [](VirtualBootloader& d) { d.SetProtection(true, false); }, 1, nullptr},
      {"configuration read fails", 4, 0x3F, kBox,
       [](VirtualBootloader& d) {
         BootloaderFaults f;
         f.wrong_echo = true;
         f.only_command = kReadConfig;
         d.SetFaults(f);
       },
       2, u"Read config failure."},
      {"a chip without protection bytes", 3, 0x77, {0x13, 0x77, 0x20000, 0x800}, [](VirtualBootloader&) {}, 2,
       u"This function is invalid for curren chip!."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bus.Reset();
    auto device = PlugAndSelect(row.chip, row.series_number, row.type);
    ASSERT_EQ(Enumerate(), 1);
    Received().clear();
    row.arrange(*device);
    EXPECT_EQ(lib.GetIspCodeProtect(0), row.state);
    // Querying protection never sends an end command, in any row.
    EXPECT_TRUE(device->EndValues().empty()) << "the chip stays in its bootloader";
    if (row.message == nullptr) {
      EXPECT_TRUE(Received().empty());
    } else {
      // Exactly one message, the one given in the row.
      EXPECT_EQ(Received(), std::vector<std::u16string>{row.message});
    }
    EXPECT_FALSE(bus.IsOpen(usb_id));
  }
}

TEST_F(IspProgramming, ReadConfigHandsOutTheItemsAndEndsWithZero) {
  auto device = PlugAndSelect(kBox, 4, 0x3F);
  device->SetConfigItem(0x01, {1, 2, 3, 4});
  device->SetConfigItem(0x04, {9, 10, 11, 12});
  ASSERT_EQ(Enumerate(), 1);
  ConfigWord item01{};
  ConfigWord item04{};
  ConfigWord version{};
  // nullptr for the items not asked for. The version written out must equal the device's boot
  // version.
  EXPECT_EQ(lib.ReadConfig(0, item01.data(), nullptr, item04.data(), version.data(), nullptr), 1);
  EXPECT_EQ(item01, (ConfigWord{1, 2, 3, 4}));
  EXPECT_EQ(item04, (ConfigWord{9, 10, 11, 12}));
  EXPECT_EQ(version, device->BootVersion());
  // A single end command with value 0 follows the read.
  EXPECT_EQ(device->EndValues(), Bytes{0});
  EXPECT_FALSE(bus.IsOpen(usb_id));

  BootloaderFaults f;
  f.wrong_echo = true;
  f.only_command = kIdentify;
  device->SetFaults(f);
  // Identify now fails. The call returns 0 and names the device in its message.
  EXPECT_EQ(lib.ReadConfig(0, item01.data(), nullptr, nullptr, nullptr, nullptr), 0);
  const std::string name = bus.NameOf(usb_id);
  EXPECT_EQ(Received().back(), u"Fail to identfy " + std::u16string(name.begin(), name.end()));
  // An end command with value 0 is still sent after the failed identify, so the log now holds two.
  EXPECT_EQ(device->EndValues(), (Bytes{0, 0}));
  EXPECT_FALSE(bus.IsOpen(usb_id));
}

TEST_F(IspProgramming, IspEndOpensAClosedDeviceForTheEndCommand) {
  auto device = PlugAndSelect(kBox, 4, 0x3F);
  ASSERT_EQ(Enumerate(), 1);
  // Only the low byte of 0x101 goes out, so the device logs 1.
  EXPECT_EQ(lib.IspEnd(0, 0x101), 1);  // the low byte goes out
  EXPECT_EQ(device->EndValues(), Bytes{1});
  EXPECT_FALSE(bus.IsOpen(usb_id));
  // Only one device was enumerated, so index 1 is refused with a message.
  EXPECT_EQ(lib.IspEnd(1, 1), 0);
  EXPECT_EQ(Received().back(), u"Invalid device index.");
  // Once the device is unplugged, the end command can no longer open it.
  bus.Unplug(usb_id);
  EXPECT_EQ(lib.IspEnd(0, 1), 0);
}

}  // namespace
