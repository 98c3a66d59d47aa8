// The firmware upgrade end to end through libtrelviisp.so: the worker's
// procedure and the dialog's button, against a virtual bootloader on the
// virtual USB bus (loaded as the library's USB driver) that appears after a
// few polls, as a box plugged in with its button held.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/project_links.h"
#include "isp/os/usb_layer.h"
#include "sim/firmware_pack/firmware_pack.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "tests/host/dialog_fixture.h"
#include "tests/upgrade/firmware_test_support.h"
#include "upgrade/bootloader_access.h"
#include "upgrade/firmware_upgrade.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT: control ids read better unqualified here
using sim::VirtualUsbBus;
using std::chrono::milliseconds;

constexpr milliseconds kLimit{20000};  // any upgrade here ends well within this, sanitizers included
constexpr int kGiveUpPolls = 100;
constexpr std::uint32_t kBoxFlash = 0x10000;
constexpr std::uint8_t kErased = 0xFF;
// The pause between the protection removal and the flash run: the chip
// restarts after the removal's end command. Its own value here, not the
// program's constant, so that a changed constant shows.
constexpr milliseconds kSettlePause{300};

using Item = sim::ConfigWord;

// The box as it comes back for its next upgrade: read protected (byte 0 of
// item 0x01 not 0xA5) and write protected (item 0x04 not all 0xFF), with
// USER byte bits that the upgrade's options must turn around.
constexpr Item kProtected01 = {0x00, 0x77, 0xC4, 0x3B};
constexpr Item kProtected02 = {0x12, 0x34, 0x56, 0x78};
constexpr Item kProtected04 = {0x00, 0xFF, 0x0F, 0xFF};

// What the protection removal writes: byte 0 of item 0x01 unprotected (a
// series 0x14 chip has no second protection byte, byte 1 stays), the rest as
// read, and nothing write protected.
constexpr Item kRemoval01 = {0xA5, 0x77, 0xC4, 0x3B};
constexpr Item kNothingWriteProtected = {0xFF, 0xFF, 0xFF, 0xFF};

// What the run leaves on the chip with the upgrade's options: read
// protection on (byte 0 = 0xFF); USER byte 0xC4 with bits 0x20, 0x10, 0x08 set
// (switches J, K, L off), 0x04 clear (M off), 0x02 and 0x01 set (N and O on),
// bits 6-7 kept: 0xFB; byte 3 its complement. Item 0x02 is the user data (all
// zero), item 0x04 the write protection bytes (none).
constexpr Item kUpgraded01 = {0xFF, 0x77, 0xFB, 0x04};
constexpr Item kUpgraded02 = {0x00, 0x00, 0x00, 0x00};

constexpr std::uint8_t kIdentify = sim::kCmdIdentify;
constexpr std::uint8_t kEnd = sim::kCmdEnd;
constexpr std::uint8_t kEraseCode = sim::kCmdEraseCode;
constexpr std::uint8_t kProgramCode = sim::kCmdProgramCode;
constexpr std::uint8_t kReadConfig = sim::kCmdReadConfig;
constexpr std::uint8_t kWriteConfig = sim::kCmdWriteConfig;

// A plain image with whole cipher blocks and a shorter tail.
Bytes PlainImage() {
  Bytes image(19 * 256 + 136);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return image;
}

constexpr ::sim::FirmwareKeyBytes kKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Records what the worker reports; polls can end the wait from inside.
class RecordingObserver : public UpgradeObserver {
 public:
  void OnPoll() override {
    ++polls;
    if (on_poll) on_poll(polls.load());
  }
  void OnFlashing() override { ++flashing; }
  void OnProgress(int percent) override { percents.push_back(percent); }

  std::atomic<int> polls{0};
  int flashing = 0;
  std::vector<int> percents;
  std::function<void(int)> on_poll;
};

class Upgrade : public DialogFixture {
 protected:
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }

  void SetUp() override {
    DialogFixture::SetUp();
    bus().Reset();
    logic_.SetFirmwareDirectory(folder_.path());
    // Only the virtual bus counts here, never the machine's USB devices.
    SetBootloaderAccessCheck([this] { return denied_node_; });
  }
  void TearDown() override {
    logic_.EndUpgrade();
    bus().Reset();
    SetBootloaderAccessCheck([] { return DeniedBootloaderNode(); });
    DialogFixture::TearDown();
  }

  // What the access check answers (set before a worker starts).
  std::string denied_node_;

  static VirtualUsbBus& bus() { return VirtualUsbBus::Instance(); }

  // The box's bootloader, protected, appearing after `polls` polls.
  int PlugBootloader(unsigned polls) {
    sim::VirtualUsbDeviceConfig config;
    config.chip = sim::VirtualChip{0x14, 0x3F, kBoxFlash, 0};
    config.appear_after_scans = polls;
    const int id = bus().Plug(config);
    const auto device = bus().Device(id);
    device->SetConfigItem(sim::kItem01, kProtected01);
    device->SetConfigItem(sim::kItem02, kProtected02);
    device->SetConfigItem(sim::kItem04, kProtected04);
    return id;
  }

  // The configuration a whole upgrade leaves on the chip.
  static void ExpectUpgradedConfiguration(const sim::VirtualBootloader& device) {
    EXPECT_EQ(device.ConfigItem(sim::kItem01), kUpgraded01);
    EXPECT_EQ(device.ConfigItem(sim::kItem02), kUpgraded02);
    EXPECT_EQ(device.ConfigItem(sim::kItem04), kNothingWriteProtected);
    EXPECT_TRUE(device.ReadProtected());
    EXPECT_FALSE(device.WriteProtected());
  }

  void WriteFirmware(const Bytes& plain) { WriteBytes(folder_ / "box.A", *::sim::PackFirmware(plain, kKey)); }

  // The flash holds `plain` and is erased after it.
  static void ExpectFlashHolds(const std::vector<std::uint8_t>& flash, const Bytes& plain) {
    ASSERT_EQ(flash.size(), kBoxFlash);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), flash.begin())) << "the flash differs from the plain image";
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(plain.size()), flash.end(),
                            [](std::uint8_t b) { return b == kErased; }));
  }

  bool WaitForMessages(std::size_t count) {
    return view_.RunGuiUntil([&] { return view_.messages.size() >= count; }, kLimit);
  }

  TempFolder folder_;
};

TEST_F(Upgrade, WorkerFlashesTheImageOnceTheBootloaderAppears) {
  const Bytes plain = PlainImage();
  WriteFirmware(plain);
  FirmwareBuffer buffer;
  ASSERT_EQ(LoadUpgradeFirmware(folder_.path(), buffer), kFirmwareLoaded);
  constexpr unsigned kPollsBeforeArrival = 3;
  const int id = PlugBootloader(kPollsBeforeArrival);

  std::atomic<int> in_progress{1};
  RecordingObserver observer;
  observer.on_poll = [&](int poll) {
    if (poll > kGiveUpPolls) in_progress = 0;  // the bootloader was never found
  };
  EXPECT_EQ(RunUpgrade(FirmwareImage(buffer), in_progress, observer), UpgradeOutcome::kSucceeded);
  EXPECT_EQ(in_progress.load(), 0);
  EXPECT_GE(observer.polls.load(), static_cast<int>(kPollsBeforeArrival));
  EXPECT_EQ(observer.flashing, 1);
  ASSERT_FALSE(observer.percents.empty());
  EXPECT_TRUE(std::is_sorted(observer.percents.begin(), observer.percents.end()));
  EXPECT_EQ(observer.percents.back(), 100);

  const auto device = bus().Device(id);
  ExpectFlashHolds(device->CodeFlash(), plain);
  // The options reached the chip: the whole flash erased, its configuration as they give it.
  EXPECT_EQ(device->Erases(), std::vector<std::uint32_t>{kBoxFlash / 1024});
  ExpectUpgradedConfiguration(*device);
}

// The requests the bootloader saw, in order: the protection removal (its
// configuration write, then the end that resets the chip) comes before
// anything is erased or programmed, and the flash run starts no sooner than
// the settling pause after that end.
TEST_F(Upgrade, ProtectionComesOffFirstAndTheChipSettlesBeforeFlashing) {
  WriteFirmware(PlainImage());
  FirmwareBuffer buffer;
  ASSERT_EQ(LoadUpgradeFirmware(folder_.path(), buffer), kFirmwareLoaded);
  const int id = PlugBootloader(0);
  std::atomic<int> in_progress{1};
  RecordingObserver observer;
  ASSERT_EQ(RunUpgrade(FirmwareImage(buffer), in_progress, observer), UpgradeOutcome::kSucceeded);

  const auto device = bus().Device(id);
  const auto requests = device->Requests();
  const auto times = device->RequestTimes();
  ASSERT_EQ(times.size(), requests.size());
  const auto find = [&](std::uint8_t command, std::size_t from) {
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i][0] == command) return i;
    }
    return requests.size();
  };

  // The removal: identify, read, write the unprotected items, read them back, end (reset into the program).
  const std::size_t removal_write = find(kWriteConfig, 0);
  ASSERT_LT(removal_write, requests.size()) << "no configuration was written";
  ASSERT_GE(removal_write, 2u);
  ASSERT_LT(removal_write + 2, requests.size());
  const std::vector<std::uint8_t> removal = {requests[removal_write - 2][0], requests[removal_write - 1][0],
                                             requests[removal_write][0], requests[removal_write + 1][0],
                                             requests[removal_write + 2][0]};
  EXPECT_EQ(removal, (std::vector<std::uint8_t>{kIdentify, kReadConfig, kWriteConfig, kReadConfig, kEnd}));
  const std::vector<std::uint8_t>& written = requests[removal_write];
  ASSERT_EQ(written.size(), 3u + 2u + 12u);
  // Request header (3 bytes) and item mask (2), then the three items.
  const auto item_at = [&](std::size_t at) {
    return Item{written[at], written[at + 1], written[at + 2], written[at + 3]};
  };
  EXPECT_EQ(item_at(5), kRemoval01);
  EXPECT_EQ(item_at(9), kProtected02);
  EXPECT_EQ(item_at(13), kNothingWriteProtected);

  const std::size_t removal_end = removal_write + 2;
  EXPECT_GT(find(kEraseCode, 0), removal_end) << "erased before the protection came off";
  EXPECT_GT(find(kProgramCode, 0), removal_end);
  EXPECT_LT(find(kEraseCode, 0), requests.size()) << "nothing erased";

  // The flash run begins with its own identify, the settling pause after the reset.
  const std::size_t flash_start = find(kIdentify, removal_end);
  ASSERT_LT(flash_start, requests.size());
  EXPECT_GE(times[flash_start] - times[removal_end], kSettlePause);
  ExpectUpgradedConfiguration(*device);
}

TEST_F(Upgrade, WorkerWaitsOnlyWhileTheFlagIsSet) {
  WriteFirmware(PlainImage());
  FirmwareBuffer buffer;
  ASSERT_EQ(LoadUpgradeFirmware(folder_.path(), buffer), kFirmwareLoaded);
  RecordingObserver observer;

  // Cleared before the start: nothing is polled.
  std::atomic<int> in_progress{0};
  EXPECT_EQ(RunUpgrade(FirmwareImage(buffer), in_progress, observer), UpgradeOutcome::kCancelled);
  EXPECT_EQ(observer.polls.load(), 0);

  // Cleared during the wait (no bootloader): the wait ends after that poll.
  in_progress = 1;
  constexpr int kCancelAtPoll = 3;
  observer.on_poll = [&](int poll) {
    if (poll == kCancelAtPoll) in_progress = 0;
  };
  EXPECT_EQ(RunUpgrade(FirmwareImage(buffer), in_progress, observer), UpgradeOutcome::kCancelled);
  EXPECT_EQ(observer.polls.load(), kCancelAtPoll);
  EXPECT_EQ(observer.flashing, 0);
}

// A bootloader that is there but may not be opened (no udev rule) ends the
// wait with its node instead of keeping it going for ever; one that is
// refused only for a moment (udev has not given access yet) does not.
TEST_F(Upgrade, ABootloaderThatMayNotBeOpenedEndsTheWait) {
  WriteFirmware(PlainImage());
  FirmwareBuffer buffer;
  ASSERT_EQ(LoadUpgradeFirmware(folder_.path(), buffer), kFirmwareLoaded);

  std::atomic<int> in_progress{1};
  RecordingObserver observer;
  observer.on_poll = [&](int poll) {
    if (poll > kGiveUpPolls) in_progress = 0;
  };
  std::string node;
  denied_node_ = "/dev/bus/usb/001/009";
  EXPECT_EQ(RunUpgrade(FirmwareImage(buffer), in_progress, observer, &node), UpgradeOutcome::kNotAllowed);
  EXPECT_EQ(node, "/dev/bus/usb/001/009");
  EXPECT_EQ(observer.polls.load(), kNotAllowedPolls);
  EXPECT_EQ(in_progress.load(), 0);
  EXPECT_EQ(observer.flashing, 0);

  // Refused for fewer polls than that, then open to us: the wait goes on and flashes.
  const int id = PlugBootloader(kNotAllowedPolls + 2);
  RecordingObserver later;
  later.on_poll = [&](int poll) {
    if (poll == kNotAllowedPolls - 1) denied_node_.clear();  // the worker reads it after this poll
    if (poll > kGiveUpPolls) in_progress = 0;
  };
  denied_node_ = "/dev/bus/usb/001/009";
  in_progress = 1;
  EXPECT_EQ(RunUpgrade(FirmwareImage(buffer), in_progress, later, &node), UpgradeOutcome::kSucceeded);
  ExpectFlashHolds(bus().Device(id)->CodeFlash(), PlainImage());

  // The button says so in the dialog and comes back.
  denied_node_ = "/dev/bus/usb/001/009";
  bus().Reset();
  logic_.OnCommand(kIdUpgrade);
  ASSERT_TRUE(WaitForMessages(2)) << "no message about the bootloader";
  EXPECT_EQ(view_.messages[1].text, BootloaderNotAllowedMessage("/dev/bus/usb/001/009"));
  EXPECT_TRUE(view_.messages[1].text.starts_with("找到了烧录模式下的盒子（/dev/bus/usb/001/009），但当前用户无权打开它"));
  EXPECT_NE(view_.messages[1].text.find("70-pelmar.rules"), std::string::npos);
  EXPECT_TRUE(view_.IsEnabled(kIdUpgrade));
  EXPECT_EQ(logic_.upgrade_in_progress(), 0);
}

TEST_F(Upgrade, ButtonUpgradesWithProgressAndEndsWithTheMessage) {
  const Bytes plain = PlainImage();
  WriteFirmware(plain);
  const int id = PlugBootloader(3);

  logic_.OnCommand(kIdUpgrade);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].caption, kInstructionsCaption);
  EXPECT_EQ(view_.messages[0].text, kInstructionsText);
  EXPECT_FALSE(view_.IsEnabled(kIdUpgrade));
  EXPECT_EQ(logic_.upgrade_in_progress(), 1);
  ASSERT_TRUE(view_.progress.has_value());
  EXPECT_TRUE(view_.progress->can_cancel);

  ASSERT_TRUE(WaitForMessages(2)) << "no result message";
  EXPECT_EQ(view_.messages[1].text, kUpgradeSucceededText);
  EXPECT_EQ(view_.messages[1].caption, kProgramCaption);
  EXPECT_TRUE(view_.IsEnabled(kIdUpgrade));
  EXPECT_EQ(logic_.upgrade_in_progress(), 0);
  EXPECT_FALSE(view_.progress.has_value()) << "the progress window stays after the result";
  ASSERT_FALSE(view_.percents.empty());
  EXPECT_EQ(view_.percents.back(), 100);
  EXPECT_TRUE(AllBoxControls(false)) << "the box controls stay off after an upgrade";
  ExpectFlashHolds(bus().Device(id)->CodeFlash(), plain);
  ExpectUpgradedConfiguration(*bus().Device(id));

  // A second upgrade starts from the file again and flashes it again.
  bus().Device(id)->SetCodeFlash(0, Bytes(16, 0x00));
  logic_.OnCommand(kIdUpgrade);
  ASSERT_TRUE(WaitForMessages(4));
  EXPECT_EQ(view_.messages[3].text, kUpgradeSucceededText);
  ExpectFlashHolds(bus().Device(id)->CodeFlash(), plain);
}

TEST_F(Upgrade, RefusedProtectionRemovalFailsAndGivesTheButtonBack) {
  WriteFirmware(PlainImage());
  const int id = PlugBootloader(0);
  sim::BootloaderFaults faults;
  faults.refuse_command = sim::kCmdWriteConfig;
  bus().Device(id)->SetFaults(faults);

  logic_.OnCommand(kIdUpgrade);
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_EQ(view_.messages[1].text, kUpgradeFailedText);
  EXPECT_TRUE(view_.IsEnabled(kIdUpgrade));
  EXPECT_EQ(logic_.upgrade_in_progress(), 0);
  EXPECT_FALSE(view_.progress.has_value());
  const auto device = bus().Device(id);
  EXPECT_TRUE(device->Erases().empty()) << "nothing may be flashed after the removal failed";
  const std::vector<std::uint8_t> flash = device->CodeFlash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == kErased; }));
  EXPECT_EQ(device->ConfigItem(sim::kItem01), kProtected01) << "the chip keeps its configuration";
  EXPECT_EQ(device->ConfigItem(sim::kItem04), kProtected04);
}

TEST_F(Upgrade, CancelEndsTheWaitQuietly) {
  WriteFirmware(PlainImage());
  Connect();
  ASSERT_TRUE(AllBoxControls(true));

  logic_.OnCommand(kIdUpgrade);  // no bootloader on the bus
  ASSERT_TRUE(view_.RunGuiUntil([&] { return AllBoxControls(false); }, kLimit)) << "a poll disables the box controls";
  // A reconnect during the wait is undone by the next poll.
  logic_.EnableBoxControls(true);
  ASSERT_TRUE(view_.RunGuiUntil([&] { return AllBoxControls(false); }, kLimit));

  ASSERT_TRUE(view_.progress.has_value());
  ASSERT_TRUE(view_.on_cancel);
  view_.on_cancel();
  EXPECT_EQ(logic_.upgrade_in_progress(), 0);
  ASSERT_TRUE(view_.RunGuiUntil([&] { return !view_.progress.has_value(); }, kLimit)) << "the window stays";
  EXPECT_TRUE(view_.IsEnabled(kIdUpgrade)) << "the button comes back for another try";
  view_.RunQueuedGuiCalls();
  EXPECT_EQ(view_.messages.size(), 1u) << "a cancel shows no message";
}

TEST_F(Upgrade, ClosingTheDialogDuringTheWaitStopsTheWorker) {
  WriteFirmware(PlainImage());
  FakeView view;
  auto logic = std::make_unique<DialogLogic>(view, "");
  logic->SetFirmwareDirectory(folder_.path());
  logic->OnCommand(kIdUpgrade);  // no bootloader on the bus
  ASSERT_TRUE(view.RunGuiUntil([&] { return !view.IsEnabled(kIdPress); }, kLimit)) << "no poll";

  const auto start = std::chrono::steady_clock::now();
  logic.reset();  // joins the worker
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
  // The worker is gone: nothing more is handed to the view (what was queued
  // before belongs to the destroyed dialog and is never run).
  const std::size_t queued = view.QueuedGuiCalls();
  std::this_thread::sleep_for(milliseconds(3 * kUpgradePollMs));
  EXPECT_EQ(view.QueuedGuiCalls(), queued);
}

TEST_F(Upgrade, FilesThatCannotBeFlashedAreRefusedBeforeAnyWorker) {
  const std::string address = "file:///opt/pelmar%20docs/README.md#what-this-is";
  Bytes wrong_marker = *::sim::PackFirmware(PlainImage(), kKey);
  wrong_marker[516] = 0xAB;
  const std::string searched = "\r\n已查找的文件夹：“" + folder_.path().string() + "”";
  struct Case {
    const char* what;
    std::optional<Bytes> file;
    std::string caption;
    std::string text;
  } cases[] = {
      {"no file", std::nullopt, std::string(kNoFirmwareCaption),
       "请从官网" + address + "下载最新的固件.\r\n\r\n保存到本软件所在文件夹后再操作。" + searched},
      {"wrong marker", wrong_marker, std::string(kBadFirmwareCaption),
       "请确保使用官网固件。保存到软件所在文件夹中。\r\n\r\n官网地址：" + address + searched},
      {"too large", Bytes(65536, 0), std::string(kBadFirmwareCaption), ""},
      {"empty image", *::sim::PackFirmware({}, kKey), std::string(kBadFirmwareCaption), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_ / "box.A");
    if (c.file) WriteBytes(folder_ / "box.A", *c.file);
    view_.messages.clear();
    logic_.OnCommand(kIdUpgrade);
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].caption, c.caption);
    if (!c.text.empty()) {
      EXPECT_EQ(view_.messages[0].text, c.text);
    }
    EXPECT_EQ(view_.messages[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(view_.progress_shown, 0);
    EXPECT_EQ(logic_.upgrade_in_progress(), 0);
    EXPECT_TRUE(view_.IsEnabled(kIdUpgrade));
  }
}

TEST(UpgradeSearch, TheFirstFolderWithAFirmwareFileDecides) {
  TempFolder current, program;
  const Bytes good = *::sim::PackFirmware(PlainImage(), kKey);
  Bytes bad = good;
  bad[516] = 0xAB;
  struct Case {
    const char* what;
    std::optional<Bytes> in_current, in_program;
    int result;
    std::size_t searched;  // how many of the two folders were looked in
    const TempFolder* found_in;
  } cases[] = {
      {"only beside the program", std::nullopt, good, kFirmwareLoaded, 2, &program},
      {"the current folder first", good, good, kFirmwareLoaded, 1, &current},
      {"a bad file is not passed over", bad, good, kFirmwareBadHeader, 1, &current},
      {"a bad file beside the program", std::nullopt, bad, kFirmwareBadHeader, 2, &program},
      {"in neither", std::nullopt, std::nullopt, kFirmwareNotFound, 2, nullptr},
  };
  const std::vector<std::filesystem::path> folders = {current.path(), program.path()};
  auto buffer = std::make_unique<FirmwareBuffer>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::pair<const TempFolder*, const std::optional<Bytes>*> files[] = {{&current, &c.in_current},
                                                                               {&program, &c.in_program}};
    for (const auto& [folder, file] : files) {
      std::filesystem::remove(*folder / "box.A");
      if (*file) WriteBytes(*folder / "box.A", **file);
    }
    const FirmwareSearch search = SearchUpgradeFirmware(folders, *buffer);
    EXPECT_EQ(search.result, c.result);
    EXPECT_EQ(search.searched, std::vector<std::filesystem::path>(
                                   folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(c.searched)));
    EXPECT_EQ(search.folder, c.found_in != nullptr ? c.found_in->path() : std::filesystem::path());
  }
}

// Without a folder of its own the button looks in the current folder, then
// beside the program, and the message names both.
TEST_F(Upgrade, TheButtonSearchesTheCurrentFolderThenTheProgramsOwn) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  logic_.SetFirmwareDirectory({});
  logic_.OnCommand(kIdUpgrade);
  const std::filesystem::path current = std::filesystem::current_path();
  std::filesystem::current_path(before);

  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].caption, kNoFirmwareCaption);
  const std::string last_line = "\r\n已查找的文件夹：“" + current.string() + "”、“" + ProgramDir().string() + "”";
  EXPECT_TRUE(view_.messages[0].text.ends_with(last_line)) << view_.messages[0].text;
  EXPECT_EQ(UpgradeFolders(before), std::vector<std::filesystem::path>{before}) << "the same folder once";
}

}  // namespace
}  // namespace pelmar::test
