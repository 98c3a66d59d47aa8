// trelvi end to end: the program as a person or a script runs it, against
// virtual bootloaders behind pseudo-terminals (their state is checked after
// each command) and on the virtual USB bus (loaded by the library in the
// trelvi process); every command, the failure classes and their exit
// statuses, flash --all, --wait with Ctrl-C, --simulate and --lang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_bootloader.h"
#include "tests/cli/run_cli.h"

namespace trelvi::cli {
namespace {

namespace fs = std::filesystem;
using pelmar::test::CliRun;
using pelmar::test::RunProgram;
using pelmar::test::RunProgramInterrupted;
using pelmar::test::TempPath;
using Bytes = std::vector<std::uint8_t>;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kChip = "4:0x3F";  // series code 0x14, type 0x3F: 64 KB of code flash
constexpr std::uint32_t kCodeFlash = 0x10000;
constexpr auto kLimit = std::chrono::seconds(60);

// The exit statuses trelvi documents.
constexpr int kOk = 0, kRefused = 1, kNoDevice = 2, kProtected = 3, kMismatch = 4, kUsage = 64, kFile = 65,
              kInterrupted = 130;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

std::string WriteFile(const Bytes& bytes, const std::string& stem) {
  const std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return Bytes(s.begin(), s.end());
}

CliRun Trelvi(const std::vector<std::string>& args, const Env& env = {}) {
  return RunProgram("trelvi", args, env, kLimit);
}

// Virtual bootloaders behind pseudo-terminals, listed to trelvi through
// TRELVIISP_SERIAL_PORTS.
class SerialBoards : public ::testing::Test {
 protected:
  void Plug(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto device = std::make_shared<pelmar::sim::VirtualBootloader>(pelmar::sim::VirtualChip{0x14, 0x3F, kCodeFlash, 0});
      boards_.push_back(std::make_unique<pelmar::sim::PtyBootloader>(device));
      ASSERT_TRUE(boards_.back()->Ok());
    }
  }
  void SetUp() override { Plug(1); }
  void TearDown() override {
    for (const std::string& f : files_) fs::remove(f);
  }

  pelmar::sim::VirtualBootloader& Board(std::size_t i = 0) { return boards_[i]->Device(); }

  Env Ports() const {
    std::string paths;
    for (const auto& b : boards_) paths += (paths.empty() ? "" : ":") + b->Path();
    return {{"TRELVIISP_SERIAL_PORTS", paths}};
  }

  CliRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--serial", "--chip", kChip});
    return Trelvi(args, Ports());
  }

  std::string File(const Bytes& bytes) {
    files_.push_back(WriteFile(bytes, "trelvi-fw"));
    return files_.back();
  }

  Bytes Flash(std::size_t i, std::size_t n) {
    const Bytes all = Board(i).CodeFlash();
    return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  }

  std::vector<std::unique_ptr<pelmar::sim::PtyBootloader>> boards_;
  std::vector<std::string> files_;
};

TEST_F(SerialBoards, FlashWritesThePaddedImageAndStartsTheProgram) {
  const Bytes image = RandomBytes(5001, 1);
  const CliRun run = Run({"flash", File(image)});
  ASSERT_EQ(run.status, kOk) << run.err;
  EXPECT_NE(run.out.find("device 0: flashed and verified 5001 bytes"), std::string::npos) << run.out;
  Bytes padded = image;
  padded.resize(5008, 0xFF);
  EXPECT_EQ(Flash(0, padded.size()), padded);
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{1});
  // The library's messages came as they arrived, progress as lines.
  EXPECT_NE(run.err.find("Programing... complete"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  100%"), std::string::npos) << run.err;
}

TEST_F(SerialBoards, StayKeepsTheChipInItsBootloaderAndVerifyComparesWithoutChanging) {
  const Bytes image = RandomBytes(3000, 2);
  const std::string file = File(image);
  ASSERT_EQ(Run({"flash", file, "--stay"}).status, kOk);
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{0});
  Board().ClearLogs();
  const CliRun same = Run({"verify", file});
  EXPECT_EQ(same.status, kOk) << same.err;
  EXPECT_NE(same.out.find("holds the 3000 bytes"), std::string::npos) << same.out;
  const auto commands = Board().Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdProgramCode), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdEraseCode), 0);
  Bytes other = image;
  other[2999] ^= 0x01;
  const CliRun differs = Run({"verify", File(other)});
  EXPECT_EQ(differs.status, kMismatch) << differs.err;
  EXPECT_NE(differs.err.find("verify failed: the chip does not hold what it should"), std::string::npos) << differs.err;
  EXPECT_EQ(Flash(0, image.size()), image);
}

TEST_F(SerialBoards, HexAndElfFilesArePlacedAsTheySayWithGapsErased) {
  // Two records with a gap, CR LF line ends.
  const std::string hex = ":0400000001020304F2\r\n:02001000AABB89\r\n:00000001FF\r\n";
  ASSERT_EQ(Run({"flash", File(Bytes(hex.begin(), hex.end()))}).status, kOk);
  EXPECT_EQ(Flash(0, 0x12), (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xAA, 0xBB}));
  // hex2bin writes the very bytes flash programs.
  const std::string out = TempPath("trelvi-bin");
  const CliRun converted = Trelvi({"hex2bin", files_.back(), out});
  ASSERT_EQ(converted.status, kOk) << converted.err;
  EXPECT_EQ(ReadFile(out), Flash(0, 0x12));
  fs::remove(out);
  const CliRun to_stdout = Trelvi({"hex2bin", files_.back(), "-", "--fill", "0"});
  EXPECT_EQ(to_stdout.out, std::string("\x01\x02\x03\x04", 4) + std::string(12, '\0') + "\xAA\xBB");
}

TEST_F(SerialBoards, ProtectionStopsTheFlashUntilUnprotected) {
  Board().SetProtection(true, false);
  const Bytes before = Board().CodeFlash();
  const CliRun refused = Run({"flash", File(RandomBytes(100, 3))});
  EXPECT_EQ(refused.status, kProtected) << refused.err;
  EXPECT_NE(refused.err.find("Read-Protect is enabled,Please disable code-protect first!"), std::string::npos);
  EXPECT_NE(refused.err.find("config unprotect"), std::string::npos) << refused.err;
  EXPECT_EQ(Board().CodeFlash(), before);
  EXPECT_TRUE(Board().Erases().empty());

  const CliRun state = Run({"config", "protect-state"});
  EXPECT_EQ(state.status, kOk) << state.err;
  EXPECT_EQ(state.out, "protected\n");
  const CliRun unprotect = Run({"config", "unprotect"});
  ASSERT_EQ(unprotect.status, kOk) << unprotect.err;
  EXPECT_FALSE(Board().ReadProtected());
  EXPECT_FALSE(Board().WriteProtected());
  const CliRun json = Run({"config", "protect-state", "--json"});
  EXPECT_EQ(json.out, "{\"index\":0,\"protected\":false}\n");
  EXPECT_EQ(Run({"flash", files_.back()}).status, kOk);
}

TEST_F(SerialBoards, EraseClearsTheWholeFlashAndEndSendsItsValue) {
  Board().SetCodeFlash(0x8000, RandomBytes(64, 4));
  const CliRun erase = Run({"erase"});
  ASSERT_EQ(erase.status, kOk) << erase.err;
  EXPECT_EQ(Board().CodeFlash(), Bytes(kCodeFlash, 0xFF));
  EXPECT_EQ(Board().Erases(), std::vector<std::uint32_t>{kCodeFlash / 1024});
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{0});
  Board().ClearLogs();
  const CliRun end = Run({"end", "0x25"});
  EXPECT_EQ(end.status, kOk) << end.err;
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{0x25});
  EXPECT_EQ(Run({"end", "256"}).status, kUsage);
}

TEST_F(SerialBoards, ConfigShowAndInfoReadTheItems) {
  Board().SetConfigItem(0x02, {0x12, 0x34, 0x56, 0x78});
  const CliRun show = Run({"config", "show"});
  ASSERT_EQ(show.status, kOk) << show.err;
  EXPECT_NE(show.out.find("item 0x02   12-34-56-78"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("(boot version 02.50)"), std::string::npos) << show.out;
  const CliRun json = Run({"info", "--json"});
  ASSERT_EQ(json.status, kOk) << json.err;
  EXPECT_NE(json.out.find("\"path\":\"" + boards_[0]->Path() + "\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"name\":\"T14-32\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"item02\":\"12-34-56-78\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"uid\":\"5A-3C-14-3F-11-22-33-44\""), std::string::npos) << json.out;
}

TEST_F(SerialBoards, FailureClassesHaveTheirExitStatuses) {
  const std::string file = File(RandomBytes(200, 5));
  {
    pelmar::sim::BootloaderFaults faults;
    faults.refuse_command = pelmar::sim::kCmdEraseCode;
    Board().SetFaults(faults);
    const CliRun refused = Run({"flash", file});
    EXPECT_EQ(refused.status, kRefused) << refused.err;
    EXPECT_NE(refused.err.find("the device refused or did not answer"), std::string::npos) << refused.err;
    Board().SetFaults({});
  }
  const CliRun gone = Trelvi({"--serial", "/nonexistent/ttyX", "--chip", kChip, "flash", file});
  EXPECT_EQ(gone.status, kNoDevice) << gone.err;
  EXPECT_NE(gone.err.find("Faile to Open SerialPort"), std::string::npos) << gone.err;

  const CliRun missing = Run({"flash", "/nonexistent/fw.bin"});
  EXPECT_EQ(missing.status, kFile) << missing.err;
  const CliRun oversize = Run({"flash", File(RandomBytes(kCodeFlash + 1, 6))});
  EXPECT_EQ(oversize.status, kFile) << oversize.err;
  EXPECT_NE(oversize.err.find("Userfile is invalid or too large."), std::string::npos) << oversize.err;
  const CliRun bad_hex = Run({"flash", File(Bytes{':', '0', '1'}), "--format", "hex"});
  EXPECT_EQ(bad_hex.status, kFile) << bad_hex.err;
  EXPECT_EQ(Board().CodeFlash(), Bytes(kCodeFlash, 0xFF)) << "nothing reached the chip";

  const CliRun usage = Run({"flashh", file});
  EXPECT_EQ(usage.status, kUsage);
  EXPECT_EQ(usage.err, "trelvi: unknown command \"flashh\"\ntry 'trelvi --help'\n");
}

TEST_F(SerialBoards, SeveralPortsAskForAnIndexAndListShowsThem) {
  Plug(1);
  const CliRun list = Run({"list", "--json"});
  ASSERT_EQ(list.status, kOk) << list.err;
  // Every port is polled once: its bootloader's version and UID.
  const std::string polled = "\",\"bootloader\":true,\"boot_version\":\"02.50\",\"uid\":\"5A-3C-14-3F-11-22-33-44\","
                             "\"config_writable\":true}";
  EXPECT_EQ(list.out, "{\"interface\":\"serial\",\"chip\":\"T14-32 (4:0x3F)\",\"devices\":[{\"index\":0,\"path\":\"" +
                          boards_[0]->Path() + polled + ",{\"index\":1,\"path\":\"" + boards_[1]->Path() + polled +
                          "]}\n");
  Board(0).ClearLogs();
  const std::string file = File(RandomBytes(64, 7));
  const CliRun which = Run({"flash", file});
  EXPECT_EQ(which.status, kUsage) << which.err;
  EXPECT_NE(which.err.find("choose one with --index N"), std::string::npos) << which.err;
  ASSERT_EQ(Run({"flash", file, "--index", "1"}).status, kOk);
  EXPECT_EQ(Flash(1, 64), ReadFile(file));
  EXPECT_TRUE(Board(0).Commands().empty()) << "the other port was never opened";
  const CliRun beyond = Run({"flash", file, "--index", "2"});
  EXPECT_EQ(beyond.status, kNoDevice);
  EXPECT_NE(beyond.err.find("device 2 is not in the listing (2 found)"), std::string::npos) << beyond.err;
}

TEST_F(SerialBoards, FlashAllFlashesEveryBoardAndTablesTheResults) {
  Plug(2);
  Board(1).SetProtection(false, true);
  const Bytes image = RandomBytes(4096, 8);
  const CliRun run = Run({"flash", "--all", File(image)});
  EXPECT_EQ(run.status, kProtected) << run.err;
  EXPECT_EQ(Flash(0, image.size()), image);
  EXPECT_EQ(Flash(2, image.size()), image);
  EXPECT_EQ(Board(1).CodeFlash(), Bytes(kCodeFlash, 0xFF));
  EXPECT_NE(run.out.find("DEVICE  PATH"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Write-Protect is enabled"), std::string::npos) << "the reason in the table: " << run.out;
  EXPECT_NE(run.err.find("2 of 3 devices succeeded"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("device 2: Programing... complete"), std::string::npos) << run.err;

  Board(1).SetProtection(false, false);
  const CliRun json = Run({"flash", "--all", files_.back(), "--json", "--quiet"});
  EXPECT_EQ(json.status, kOk) << json.err;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{') - 1, 3) << json.out;
  EXPECT_EQ(json.out.find("\"failed\""), std::string::npos) << json.out;
  EXPECT_EQ(Flash(1, image.size()), image);
}

TEST_F(SerialBoards, ChineseMessagesAndResults) {
  const CliRun run = Run({"flash", File(RandomBytes(100, 9)), "--lang", "zh"});
  ASSERT_EQ(run.status, kOk) << run.err;
  EXPECT_NE(run.err.find("编程中...完成"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("设备 0: 已烧录并校验 100 字节"), std::string::npos) << run.out;
}

// The virtual USB bus, loaded by the library inside the trelvi process.
Env UsbBus(const std::string& devices) {
  return {{"TRELVIISP_USB_DRIVER", VIRTUAL_USB_PLUGIN}, {"TRELVIISP_VIRTUAL_USB", devices}};
}

TEST(UsbBoards, ListPicksByUidAndIndex) {
  const Env env = UsbBus("series=0x14,type=0x3F,uid=5A3C143F00000001;series=0x14,type=0x3F,uid=5A3C143F00000002");
  const CliRun list = Trelvi({"--chip", kChip, "list"}, env);
  ASSERT_EQ(list.status, kOk) << list.err;
  EXPECT_NE(list.out.find("1      -                     02.50   5A-3C-14-3F-00-00-00-02  writable"),
            std::string::npos)
      << list.out;
  const CliRun by_uid = Trelvi({"--chip", kChip, "--uid", "5A:3C:14:3F:00:00:00:02", "config", "show"}, env);
  EXPECT_EQ(by_uid.status, kOk) << by_uid.err;
  EXPECT_NE(by_uid.out.find("5A-3C-14-3F-00-00-00-02  (UID)"), std::string::npos) << by_uid.out;
  const CliRun no_uid = Trelvi({"--chip", kChip, "--uid", "5A3C143F00000009", "info"}, env);
  EXPECT_EQ(no_uid.status, kNoDevice);
  EXPECT_NE(no_uid.err.find("no device has the UID 5A-3C-14-3F-00-00-00-09"), std::string::npos) << no_uid.err;
  const CliRun empty = Trelvi({"--chip", kChip, "flash", "/dev/null", "--format", "raw"}, UsbBus(""));
  EXPECT_EQ(empty.status, kFile) << "an empty file is refused before a device is looked for";
  const CliRun none = Trelvi({"--chip", kChip, "config", "show"}, UsbBus(""));
  EXPECT_EQ(none.status, kNoDevice);
  EXPECT_NE(none.err.find("no device answered"), std::string::npos) << none.err;
}

TEST(UsbBoards, WaitEndsAfterItsTimeOrOnCtrlC) {
  const auto start = std::chrono::steady_clock::now();
  const CliRun timed = Trelvi({"--chip", kChip, "--wait=1", "info"}, UsbBus(""));
  EXPECT_EQ(timed.status, kNoDevice) << timed.err;
  EXPECT_NE(timed.err.find("no device answered within 1 s"), std::string::npos) << timed.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const CliRun stopped = RunProgramInterrupted("trelvi", {"--chip", kChip, "--wait", "info"}, UsbBus(""),
                                               "waiting for the device", kLimit);
  EXPECT_EQ(stopped.status, kInterrupted) << stopped.err;
  EXPECT_NE(stopped.err.find("trelvi: stopped"), std::string::npos) << stopped.err;
  // A bootloader that shows up while trelvi waits is taken.
  const CliRun found = Trelvi({"--chip", kChip, "--wait=10", "list", "--quiet"},
                              UsbBus("series=0x14,type=0x3F,appear=5"));
  EXPECT_EQ(found.status, kOk) << found.err;
  EXPECT_NE(found.out.find("02.50"), std::string::npos) << found.out;
}

TEST(Simulate, UsbAndSerialRunsWithoutHardware) {
  const std::string file = WriteFile(RandomBytes(2048, 10), "trelvi-fw");
  const CliRun usb = Trelvi({"--simulate", "--chip", "T14-32", "flash", file});
  EXPECT_EQ(usb.status, kOk) << usb.err;
  const CliRun all = Trelvi({"--simulate=4", "--chip", "T14-32", "flash", "--all", file});
  EXPECT_EQ(all.status, kOk) << all.err;
  EXPECT_NE(all.err.find("4 of 4 devices succeeded"), std::string::npos) << all.err;
  const CliRun serial = Trelvi({"--simulate=2", "--serial", "--chip", "T14-32", "flash", "--all", file});
  EXPECT_EQ(serial.status, kOk) << serial.err;
  EXPECT_NE(serial.out.find("/dev/pts/"), std::string::npos) << serial.out;
  // A chip of another family, selected by its name.
  const CliRun other = Trelvi({"--simulate", "--chip", "T21-70", "info", "--json"});
  EXPECT_EQ(other.status, kOk) << other.err;
  EXPECT_NE(other.out.find("\"series_code\":33"), std::string::npos) << other.out;
  fs::remove(file);
}

TEST(Information, ChipsListsTheTableAndHelpAndVersion) {
  const CliRun chips = Trelvi({"chips"});
  ASSERT_EQ(chips.status, kOk);
  EXPECT_EQ(std::count(chips.out.begin(), chips.out.end(), '\n'), 70) << "a heading and 69 rows";
  EXPECT_NE(chips.out.find("T19-80L   9:0x38   0x19    0x80"), std::string::npos) << chips.out;
  const CliRun json = Trelvi({"chips", "--json"});
  EXPECT_NE(json.out.find("{\"name\":\"T25-1E\",\"select\":\"15:0x30\",\"series_code\":37,\"chip_type\":30"),
            std::string::npos)
      << json.out;
  const CliRun help = Trelvi({"config", "unprotect", "--help"});
  EXPECT_EQ(help.status, kOk);
  EXPECT_EQ(help.out.rfind("Usage: trelvi config unprotect --chip CHIP", 0), 0u) << help.out;
  EXPECT_EQ(Trelvi({"--version"}).out.rfind("trelvi ", 0), 0u);
}

}  // namespace
}  // namespace trelvi::cli
