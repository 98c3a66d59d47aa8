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
#include "tests/trelvi/trelvi_test_support.h"

namespace trelvi::cli {
namespace {

namespace fs = std::filesystem;
using pelmar::test::CliRun;
using pelmar::test::RunProgram;
using pelmar::test::RunProgramInterrupted;
using pelmar::test::TempPath;
using namespace trelvi::test;  // NOLINT(google-build-using-namespace): the shared helpers

constexpr const char* kChip = "4:0x3F";  // series code 0x14, type 0x3F: 64 KB of code flash
// 0x10000 bytes is the 64 KB of code flash that kChip has. It also sizes the virtual chip below.
constexpr std::uint32_t kCodeFlash = 0x10000;
// The time limit passed to RunProgramInterrupted in the waiting tests.
constexpr auto kLimit = kRunLimit;

// Virtual bootloaders behind pseudo-terminals, listed to trelvi through
// TRELVIISP_SERIAL_PORTS.
class SerialBoards : public ::testing::Test {
 protected:
  // Each board gets its own VirtualBootloader built from chip_, behind its own pseudo-terminal.
  // Boards are appended, so a board's place in boards_ is its index in Ports().
  void Plug(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto device = std::make_shared<pelmar::sim::VirtualBootloader>(chip_);
      boards_.push_back(std::make_unique<pelmar::sim::PtyBootloader>(device));
      ASSERT_TRUE(boards_.back()->Ok());
    }
  }
  // DataBoards sets chip_ in its constructor, which runs before SetUp, so the board plugged here
  // already uses the data-flash chip.
  void SetUp() override { Plug(1); }
  void TearDown() override {
    // Removes only the files registered in files_. The pseudo-terminals close when boards_ is
    // destroyed.
    for (const std::string& f : files_) fs::remove(f);
  }

  pelmar::sim::VirtualBootloader& Board(std::size_t i = 0) { return boards_[i]->Device(); }

  // The paths are joined with ':' in board order. The list test shows trelvi numbering them the
  // same way, boards_[0] being index 0.
  Env Ports() const {
    std::string paths;
    for (const auto& b : boards_) paths += (paths.empty() ? "" : ":") + b->Path();
    return {{"TRELVIISP_SERIAL_PORTS", paths}};
  }

  // Every command goes to the serial interface with the fixture's chip, ahead of the caller's
  // arguments. The ports reach trelvi only through the environment.
  CliRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--serial", "--chip", chip_name_});
    return Trelvi(args, Ports());
  }

  std::string File(const Bytes& bytes) {
    // Registering the path lets TearDown delete it. files_.back() is how later steps reuse the
    // last file written.
    files_.push_back(WriteFile(bytes, "trelvi-fw"));
    return files_.back();
  }

  // Only the first n bytes are compared, since the rest of the flash is outside the image.
  Bytes Flash(std::size_t i, std::size_t n) {
    const Bytes all = Board(i).CodeFlash();
    return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // The fields are series code, type, code flash size and data flash size. DataBoards fills them
  // the same way.
  pelmar::sim::VirtualChip chip_{0x14, 0x3F, kCodeFlash, 0};
  std::string chip_name_ = kChip;
  std::vector<std::unique_ptr<pelmar::sim::PtyBootloader>> boards_;
  std::vector<std::string> files_;
};

TEST_F(SerialBoards, FlashWritesThePaddedImageAndStartsTheProgram) {
  const Bytes image = RandomBytes(5001, 1);
  const CliRun run = Run({"flash", File(image)});
  ASSERT_EQ(run.status, kOk) << run.err;
  EXPECT_NE(run.out.find("device 0: flashed and verified 5001 bytes"), std::string::npos) << run.out;
  Bytes padded = image;
  // The image is compared 7 bytes beyond its end, up to 5008, and those bytes must read 0xFF.
  padded.resize(5008, 0xFF);
  EXPECT_EQ(Flash(0, padded.size()), padded);
  // Exactly one end command was sent, with value 1, after the flash.
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{1});
  // The library's messages came as they arrived, progress as lines.
  EXPECT_NE(run.err.find("Programing... complete"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  100%"), std::string::npos) << run.err;
}

TEST_F(SerialBoards, StayKeepsTheChipInItsBootloaderAndVerifyComparesWithoutChanging) {
  const Bytes image = RandomBytes(3000, 2);
  const std::string file = File(image);
  // --stay makes the closing end command send 0 instead of 1.
  ASSERT_EQ(Run({"flash", file, "--stay"}).status, kOk);
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{0});
  Board().ClearLogs();
  const CliRun same = Run({"verify", file});
  EXPECT_EQ(same.status, kOk) << same.err;
  EXPECT_NE(same.out.find("holds the 3000 bytes"), std::string::npos) << same.out;
  const auto commands = Board().Commands();
  // A verify only reads: the log cleared at 443 shows neither a program nor an erase command.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdProgramCode), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdEraseCode), 0);
  Bytes other = image;
  // Flipping the low bit of the last byte is enough for verify to fail with kMismatch. The next
  // line shows the chip still holds the first image.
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
  // The second record lands at offset 0x10, and the 12 bytes between the records stay 0xFF.
  EXPECT_EQ(Flash(0, 0x12), (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xAA, 0xBB}));
  // hex2bin writes the very bytes flash programs.
  const std::string out = TempPath("trelvi-bin");
  // files_.back() is the HEX file just flashed, so the converted output can be compared with the
  // flash.
  const CliRun converted = Trelvi({"hex2bin", files_.back(), out});
  ASSERT_EQ(converted.status, kOk) << converted.err;
  EXPECT_EQ(ReadFile(out), Flash(0, 0x12));
  fs::remove(out);
  const CliRun to_stdout = Trelvi({"hex2bin", files_.back(), "-", "--fill", "0"});
  // "-" sends the output to standard output, and --fill 0 turns the 12 gap bytes into zeros: 4 +
  // 12 + 2 = 0x12 bytes.
  EXPECT_EQ(to_stdout.out, std::string("\x01\x02\x03\x04", 4) + std::string(12, '\0') + "\xAA\xBB");
}

TEST_F(SerialBoards, ProtectionStopsTheFlashUntilUnprotected) {
  // The arguments are read and write protection, in that order, as 489-490 and the --all test
  // confirm.
  Board().SetProtection(true, false);
  const Bytes before = Board().CodeFlash();
  const CliRun refused = Run({"flash", File(RandomBytes(100, 3))});
  EXPECT_EQ(refused.status, kProtected) << refused.err;
  EXPECT_NE(refused.err.find("Read-Protect is enabled,Please disable code-protect first!"), std::string::npos);
  EXPECT_NE(refused.err.find("config unprotect"), std::string::npos) << refused.err;
  EXPECT_EQ(Board().CodeFlash(), before);
  // The refusal comes before any erase, so neither the flash nor the erase log changes.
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
  // The same file that was refused now flashes, once unprotected.
  EXPECT_EQ(Run({"flash", files_.back()}).status, kOk);
}

TEST_F(SerialBoards, EraseClearsTheWholeFlashAndEndSendsItsValue) {
  // Data placed in the middle of the flash shows that the erase reaches past the start.
  Board().SetCodeFlash(0x8000, RandomBytes(64, 4));
  const CliRun erase = Run({"erase"});
  ASSERT_EQ(erase.status, kOk) << erase.err;
  EXPECT_EQ(Board().CodeFlash(), Bytes(kCodeFlash, 0xFF));
  // The erase log holds a single erase with the count 0x10000 / 1024 = 64.
  EXPECT_EQ(Board().Erases(), std::vector<std::uint32_t>{kCodeFlash / 1024});
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{0});
  Board().ClearLogs();
  // "0x25" is read as hex and sent as the end value.
  const CliRun end = Run({"end", "0x25"});
  EXPECT_EQ(end.status, kOk) << end.err;
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{0x25});
  // 256 does not fit the end value's byte, so it is a usage error.
  EXPECT_EQ(Run({"end", "256"}).status, kUsage);
}

TEST_F(SerialBoards, ConfigShowAndInfoReadTheItems) {
  Board().SetConfigItem(0x02, {0x12, 0x34, 0x56, 0x78});
  const CliRun show = Run({"config", "show"});
  ASSERT_EQ(show.status, kOk) << show.err;
  EXPECT_NE(show.out.find("item 0x02   12-34-56-78"), std::string::npos) << show.out;
  // The boot version and the UID come from the virtual bootloader's defaults, since neither is set
  // here. The list test shows the same values.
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
    // Only the erase command is refused. The faults are cleared right after, so the later cases
    // see a healthy board.
    faults.refuse_command = pelmar::sim::kCmdEraseCode;
    Board().SetFaults(faults);
    const CliRun refused = Run({"flash", file});
    EXPECT_EQ(refused.status, kRefused) << refused.err;
    EXPECT_NE(refused.err.find("the device refused or did not answer"), std::string::npos) << refused.err;
    Board().SetFaults({});
  }
  // An explicit port path that does not exist gives kNoDevice with the library's open-failure
  // text.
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
  // The refused erase and every file failure after it left the flash all 0xFF.
  EXPECT_EQ(Board().CodeFlash(), Bytes(kCodeFlash, 0xFF)) << "nothing reached the chip";

  const CliRun usage = Run({"flashh", file});
  EXPECT_EQ(usage.status, kUsage);
  // The whole of standard error is compared, so the text and its hint must match exactly.
  EXPECT_EQ(usage.err, "trelvi: unknown command \"flashh\"\ntry 'trelvi --help'\n");
}

TEST_F(SerialBoards, SeveralPortsAskForAnIndexAndListShowsThem) {
  // A second board makes two ports, and commands without --index are refused.
  Plug(1);
  const CliRun list = Run({"list", "--json"});
  ASSERT_EQ(list.status, kOk) << list.err;
  // Every port is polled once: its bootloader's version and UID.
  const std::string polled = "\",\"bootloader\":true,\"boot_version\":\"02.50\",\"uid\":\"5A-3C-14-3F-11-22-33-44\","
                             "\"config_writable\":true}";
  EXPECT_EQ(list.out, "{\"interface\":\"serial\",\"chip\":\"T14-32 (4:0x3F)\",\"devices\":[{\"index\":0,\"path\":\"" +
                          boards_[0]->Path() + polled + ",{\"index\":1,\"path\":\"" + boards_[1]->Path() + polled +
                          "]}\n");
  // Clearing board 0's log after the listing lets 570 show that flashing index 1 never opened the
  // first port.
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
  // Index 2 is past the two listed ports, so it is kNoDevice with the count found.
  EXPECT_NE(beyond.err.find("device 2 is not in the listing (2 found)"), std::string::npos) << beyond.err;
}

TEST_F(SerialBoards, FlashAllFlashesEveryBoardAndTablesTheResults) {
  // With the board from SetUp this makes three, and board 1 is write-protected.
  Plug(2);
  Board(1).SetProtection(false, true);
  const Bytes image = RandomBytes(4096, 8);
  const CliRun run = Run({"flash", "--all", File(image)});
  // One protected board makes the whole run's status kProtected, while boards 0 and 2 are still
  // flashed.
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
  // Four opening braces: one for the enclosing object and three for the devices.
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

// Bytes as trelvi's dump prints them: "0A 0B ...".
std::string HexText(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char pair[4];
    // The buffer holds an optional space, two digits and the terminator, four characters at most.
    std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", b);
    text += pair;
  }
  return text;
}

// A fault set naming command in forced_result_command, every other field left at its default. The
// tests expect that command to fail with kRefused.
pelmar::sim::BootloaderFaults Forced(std::uint8_t command) {
  pelmar::sim::BootloaderFaults faults;
  faults.forced_result_command = command;
  return faults;
}

// A chip with 1 KB of data flash, of the series that closes each data
// write with an empty one.
class DataBoards : public SerialBoards {
 protected:
  static constexpr std::uint32_t kDataFlash = 1024;
  // The constructor runs before SetUp, so Plug builds the board from this chip: 0xF000 bytes of
  // code flash and 1 KB of data flash.
  DataBoards() {
    chip_ = {0x12, 0x44, 0xF000, kDataFlash};
    chip_name_ = "T12-44";
  }
  // Bytes at..at+n of the data flash; the callers keep at + n within kDataFlash.
  Bytes Data(std::size_t at, std::size_t n) {
    const Bytes all = Board().DataFlash();
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
};

TEST_F(DataBoards, EepromWriteReadAndEraseReachTheDataFlash) {
  const Bytes bytes = RandomBytes(300, 11);
  const CliRun write = Run({"eeprom", "write", "0x100", File(bytes)});
  ASSERT_EQ(write.status, kOk) << write.err;
  EXPECT_EQ(write.out, "device 0: 300 bytes of data flash written at 0x100\n");
  EXPECT_EQ(Data(0x100, bytes.size()), bytes);
  EXPECT_EQ(Board().DataErases(), (std::vector<pelmar::sim::DataErase>{{0x100, 1}}));
  // The closing empty write comes at 0x100 + 300 = 0x22C, just past the data written.
  EXPECT_EQ(Board().EmptyDataWrites(), std::vector<std::uint32_t>{0x100 + 300});

  const std::string out = TempPath("trelvi-data");
  files_.push_back(out);
  const CliRun to_file = Run({"eeprom", "read", "0x100", "300", out});
  ASSERT_EQ(to_file.status, kOk) << to_file.err;
  EXPECT_EQ(ReadFile(out), bytes);
  // 17 bytes make two dump lines: 16 at 0x0100, then one at 0x0110.
  const CliRun dump = Run({"eeprom", "read", "0x100", "17"});
  ASSERT_EQ(dump.status, kOk) << dump.err;
  EXPECT_EQ(dump.out, "0x0100: " + HexText(Bytes(bytes.begin(), bytes.begin() + 16)) + "\n0x0110: " +
                          HexText({bytes[16]}) + "\n");
  // The JSON gives the address in decimal (0x101 is 257) and the data as hex pairs without spaces.
  const CliRun json = Run({"eeprom", "read", "0x101", "2", "--json"});
  EXPECT_EQ(json.out, "{\"index\":0,\"address\":257,\"length\":2,\"data\":\"" +
                          HexText({bytes[1]}) + HexText({bytes[2]}) + "\"}\n");
  // A read past the end is cut there, and says so.
  const CliRun tail = Run({"eeprom", "read", "0x3FE", "8", "--json"});
  EXPECT_EQ(tail.status, kOk) << tail.err;
  EXPECT_NE(tail.out.find("\"length\":2,"), std::string::npos) << tail.out;
  EXPECT_NE(tail.err.find("only 2 of the 8 bytes lie in the data flash"), std::string::npos) << tail.err;

  Board().ClearLogs();
  const CliRun erase = Run({"eeprom", "erase", "0x100", "1"});
  ASSERT_EQ(erase.status, kOk) << erase.err;
  EXPECT_EQ(Data(0x100, bytes.size()), Bytes(bytes.size(), 0xFF));
  EXPECT_EQ(Board().DataErases(), (std::vector<pelmar::sim::DataErase>{{0x100, 1}}));
  // The log was cleared at 664, so the one erase logged is this command's own, and no empty write
  // follows it.
  EXPECT_TRUE(Board().EmptyDataWrites().empty()) << "an erase writes nothing";
}

TEST_F(DataBoards, DataFlashFailuresHaveTheirExitStatuses) {
  const std::string block = File(RandomBytes(256, 12));
  const std::string empty = File({});
  pelmar::sim::BootloaderFaults long_read;
  long_read.read_extra_bytes = 4;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    pelmar::sim::BootloaderFaults faults;
    int status;
    const char* err;
    bool data_unchanged;
  };
  // 0x380 + 256 runs to 0x480, so only 0x400 - 0x380 = 128 bytes fit. The data may have changed,
  // so it is not compared. 0x400 and 1024 are both one past the last byte.
  const Case cases[] = {
      {"a write running past the end", {"eeprom", "write", "0x380", block}, {}, kFile,
       "only 128 of the 256 bytes lie in the data flash", false},
      {"a write starting at the end", {"eeprom", "write", "0x400", block}, {}, kUsage,
       "Invalid data flash address(0x400)@WriteDataFlash", true},
      {"a read starting at the end", {"eeprom", "read", "1024", "1"}, {}, kUsage,
       "eeprom read failed: the address or length lies outside the chip's data flash", true},
      {"the chip refuses to program", {"eeprom", "write", "0", block}, Forced(pelmar::sim::kCmdProgramData),
       kRefused, "eeprom write failed: the device refused or did not answer", false},
      {"the chip refuses to erase", {"eeprom", "erase", "0", "10"}, Forced(pelmar::sim::kCmdEraseData), kRefused,
       "eeprom erase failed", true},
      {"a read answering more than asked", {"eeprom", "read", "0", "16"}, long_read, kRefused, "eeprom read failed",
       true},
      {"the chip refuses to read", {"eeprom", "read", "0", "16"}, Forced(pelmar::sim::kCmdReadData), kRefused,
       "eeprom read failed", true},
      {"an empty file", {"eeprom", "write", "0", empty}, {}, kFile, "the file is empty", true},
      {"a missing file", {"eeprom", "write", "0", "/nonexistent/d.bin"}, {}, kFile, "/nonexistent/d.bin", true},
      {"a length of 0", {"eeprom", "read", "0", "0"}, {}, kUsage, "eeprom read takes a LEN 1-1048576", true},
      {"an address that is no number", {"eeprom", "erase", "zero", "1"}, {}, kUsage, "takes an ADDR", true},
  };
  for (const Case& c : cases) {
    // Every case starts from the same seeded contents, so "before" is comparable. The faults are
    // cleared after each run so they cannot leak into the next case.
    Board().SetDataFlash(0, RandomBytes(kDataFlash, 13));
    const Bytes before = Board().DataFlash();
    Board().SetFaults(c.faults);
    const CliRun run = Run(c.args);
    Board().SetFaults({});
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run.err;
    if (c.data_unchanged) {
      EXPECT_EQ(Board().DataFlash(), before) << c.name;
    }
    // No failure prints anything on standard output, not even part of a read.
    EXPECT_EQ(run.out, "") << c.name << ": nothing read is shown";
  }
}

TEST_F(DataBoards, OtpBlocksAreWrittenAndReadBackAndAFailedReadShowsNothing) {
  const Bytes block = RandomBytes(32, 14);
  const CliRun write = Run({"otp", "write", "7", File(block)});
  ASSERT_EQ(write.status, kOk) << write.err;
  EXPECT_EQ(write.out, "device 0: OTP block 7 written\n");
  const pelmar::sim::OtpBlock held = Board().Otp(7);
  EXPECT_EQ(Bytes(held.begin(), held.end()), block);
  const CliRun dump = Run({"otp", "read", "7"});
  EXPECT_EQ(dump.out, "0x0000: " + HexText(Bytes(block.begin(), block.begin() + 16)) + "\n0x0010: " +
                          HexText(Bytes(block.begin() + 16, block.end())) + "\n");
  const std::string out = TempPath("trelvi-otp");
  files_.push_back(out);
  // "0x07" is taken as hex and names the same block 7 as "7".
  ASSERT_EQ(Run({"otp", "read", "0x07", out}).status, kOk);
  EXPECT_EQ(ReadFile(out), block);
  const std::string block_file = File(block);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    pelmar::sim::BootloaderFaults faults;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"31 bytes", {"otp", "write", "1", File(RandomBytes(31, 15))}, {}, kFile,
       "an OTP block is 32 bytes, the file holds 31"},
      {"selector 256", {"otp", "read", "256"}, {}, kUsage, "otp read takes a SEL 0-255"},
      {"the chip refuses the write", {"otp", "write", "1", block_file},
       Forced(pelmar::sim::kCmdWriteOtp), kRefused, "otp write failed: the device refused or did not answer"},
      {"the chip refuses the read", {"otp", "read", "7"}, Forced(pelmar::sim::kCmdReadOtp), kRefused,
       "otp read failed"},
  };
  for (const Case& c : cases) {
    Board().SetFaults(c.faults);
    const CliRun run = Run(c.args);
    Board().SetFaults({});
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  // Block 1 saw a file of the wrong size and a refused write, and it still equals a default-built
  // block.
  EXPECT_EQ(Board().Otp(1), pelmar::sim::OtpBlock{}) << "refused writes leave the block blank";
}

TEST_F(SerialBoards, SimulateRunWritesTheConfigurationErasesTheFirst8KAndStartsTheProgram) {
  // 0x3000 bytes of data reach past the first 8 KB, so an erase of the whole flash would also
  // show.
  Board().SetCodeFlash(0, RandomBytes(0x3000, 16));
  const CliRun run = Run({"simulate-run"});
  ASSERT_EQ(run.status, kOk) << run.err;
  EXPECT_EQ(run.out, "device 0: configuration written and checked, first 8 KB of code flash erased\n");
  // The erase log holds one erase with the count 8, and no bytes are programmed.
  EXPECT_EQ(Board().Erases(), std::vector<std::uint32_t>{8});
  EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{1});
  const auto commands = Board().Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdWriteConfig), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdProgramCode), 0);

  struct Case {
    std::uint8_t refused;
    const char* message;
  };
  // A refused erase and a refused configuration write each give kRefused and the library's own
  // message.
  for (const Case& c : {Case{pelmar::sim::kCmdEraseCode, "Failed to erase!"},
                        Case{pelmar::sim::kCmdWriteConfig, "Set config bit failure."}}) {
    pelmar::sim::BootloaderFaults faults;
    faults.refuse_command = c.refused;
    Board().SetFaults(faults);
    Board().ClearLogs();
    const CliRun failed = Run({"simulate-run"});
    Board().SetFaults({});
    EXPECT_EQ(failed.status, kRefused) << c.message;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("simulate-run failed"), std::string::npos) << failed.err;
    // The log is cleared at 783, so the single end value of 1 is this failed run's own.
    EXPECT_EQ(Board().EndValues(), std::vector<std::uint8_t>{1}) << "the run ends the connection all the same";
  }
}

TEST_F(SerialBoards, APortWhoseBootloaderIsSilentIsPolledNotProgrammed) {
  Plug(1);
  pelmar::sim::BootloaderFaults silent;
  silent.silent = true;
  Board(1).SetFaults(silent);
  const CliRun list = Run({"list", "--json"});
  ASSERT_EQ(list.status, kOk) << list.err;
  // The silent board is still listed, with "bootloader":false and no version or UID.
  EXPECT_NE(list.out.find("{\"index\":1,\"path\":\"" + boards_[1]->Path() + "\",\"bootloader\":false}"),
            std::string::npos)
      << list.out;
  const std::string file = File(RandomBytes(64, 17));
  const CliRun once = Run({"flash", file, "--index", "1"});
  EXPECT_EQ(once.status, kNoDevice) << once.err;
  EXPECT_NE(once.err.find("no bootloader answered on " + boards_[1]->Path()), std::string::npos) << once.err;
  const auto start = std::chrono::steady_clock::now();
  const CliRun waited = Run({"flash", file, "--index", "1", "--wait=1"});
  EXPECT_EQ(waited.status, kNoDevice) << waited.err;
  EXPECT_NE(waited.err.find("no device answered within 1 s"), std::string::npos) << waited.err;
  // --wait=1 keeps trying for at least one second before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The run is interrupted while it waits, and ends with kInterrupted.
  const CliRun stopped = RunProgramInterrupted("trelvi", {"--serial", "--chip", kChip, "--index", "1", "--wait",
                                                          "flash", file}, Ports(), "waiting for the device", kLimit);
  EXPECT_EQ(stopped.status, kInterrupted) << stopped.err;
  EXPECT_EQ(Board(1).CodeFlash(), Bytes(kCodeFlash, 0xFF));
  const auto commands = Board(1).Commands();
  // None of the three attempts erased or wrote the silent board.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), pelmar::sim::kCmdEraseCode), 0);
}

// The virtual USB bus, loaded by the library inside the trelvi process.
Env UsbBus(const std::string& devices) {
  // VIRTUAL_USB_PLUGIN names the driver the library loads. Devices are separated by ';' and their
  // fields by ','; an empty string means an empty bus.
  return {{"TRELVIISP_USB_DRIVER", VIRTUAL_USB_PLUGIN}, {"TRELVIISP_VIRTUAL_USB", devices}};
}

TEST(UsbBoards, ListPicksByUidAndIndex) {
  const Env env = UsbBus("series=0x14,type=0x3F,uid=5A3C143F00000001;series=0x14,type=0x3F,uid=5A3C143F00000002");
  const CliRun list = Trelvi({"--chip", kChip, "list"}, env);
  ASSERT_EQ(list.status, kOk) << list.err;
  // The row for index 1 shows the second UID, the boot version and a writable configuration.
  EXPECT_NE(list.out.find("1      -                     02.50   5A-3C-14-3F-00-00-00-02  writable"),
            std::string::npos)
      << list.out;
  // A UID written with colons selects the device, and the output shows it with dashes.
  const CliRun by_uid = Trelvi({"--chip", kChip, "--uid", "5A:3C:14:3F:00:00:00:02", "config", "show"}, env);
  EXPECT_EQ(by_uid.status, kOk) << by_uid.err;
  EXPECT_NE(by_uid.out.find("5A-3C-14-3F-00-00-00-02  (UID)"), std::string::npos) << by_uid.out;
  const CliRun no_uid = Trelvi({"--chip", kChip, "--uid", "5A3C143F00000009", "info"}, env);
  EXPECT_EQ(no_uid.status, kNoDevice);
  EXPECT_NE(no_uid.err.find("no device has the UID 5A-3C-14-3F-00-00-00-09"), std::string::npos) << no_uid.err;
  const CliRun empty = Trelvi({"--chip", kChip, "flash", "/dev/null", "--format", "raw"}, UsbBus(""));
  // An empty bus would give kNoDevice, so kFile shows the file is checked first.
  EXPECT_EQ(empty.status, kFile) << "an empty file is refused before a device is looked for";
  const CliRun none = Trelvi({"--chip", kChip, "config", "show"}, UsbBus(""));
  EXPECT_EQ(none.status, kNoDevice);
  EXPECT_NE(none.err.find("no device answered"), std::string::npos) << none.err;
}

TEST(UsbBoards, WaitEndsAfterItsTimeOrOnCtrlC) {
  const auto start = std::chrono::steady_clock::now();
  // Even on an empty bus, --wait=1 lasts at least a second before kNoDevice.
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
  // --simulate=4 gives four virtual devices, all flashed by --all.
  const CliRun all = Trelvi({"--simulate=4", "--chip", "T14-32", "flash", "--all", file});
  EXPECT_EQ(all.status, kOk) << all.err;
  EXPECT_NE(all.err.find("4 of 4 devices succeeded"), std::string::npos) << all.err;
  const CliRun serial = Trelvi({"--simulate=2", "--serial", "--chip", "T14-32", "flash", "--all", file});
  EXPECT_EQ(serial.status, kOk) << serial.err;
  // The simulated serial boards are listed by their pseudo-terminal paths.
  EXPECT_NE(serial.out.find("/dev/pts/"), std::string::npos) << serial.out;
  // A chip of another family, selected by its name.
  const CliRun other = Trelvi({"--simulate", "--chip", "T21-70", "info", "--json"});
  EXPECT_EQ(other.status, kOk) << other.err;
  // The JSON gives the series code in decimal.
  EXPECT_NE(other.out.find("\"series_code\":33"), std::string::npos) << other.out;
  fs::remove(file);
}

// The network simulation makes a namespace of its own (trelvi-simulator),
// so this test runs outside one; it skips where none can be made.
TEST(Simulate, TheNetworkInANamespaceOfItsOwn) {
  const std::string file = WriteFile(RandomBytes(2048, 18), "trelvi-fw");
  const CliRun flash = Trelvi({"--simulate=2", "--net", "127.0.0.1", "--chip", "T14-32", "--index", "1", "flash", file});
  fs::remove(file);
  // The test is skipped only for this exact refusal. Any other failure still fails the test.
  if (flash.status == kNoDevice && Has(flash.err, "no private network namespace")) GTEST_SKIP() << flash.err;
  EXPECT_EQ(flash.status, kOk) << flash.err;
  EXPECT_EQ(flash.out, "device 1: flashed and verified 2048 bytes\n");
  const CliRun modules = Trelvi({"--simulate=2", "net-modules", "list", "--json"});
  EXPECT_EQ(modules.status, kOk) << modules.err;
  EXPECT_TRUE(Has(modules.out, "{\"address\":\"02:00:5E:20:00:02\",\"info_word\":257,\"info_byte\":2,"
                               "\"info_text\":\"virtual module 2\"}"))
      << modules.out;
  const CliRun list = Trelvi({"--simulate", "--net", "10.1.2.3", "--chip", "T14-32", "list", "--json"});
  EXPECT_EQ(list.status, kOk) << list.err;
  EXPECT_TRUE(Has(list.err, "the simulated network's address is 127.0.0.1; 10.1.2.3 is not used")) << list.err;
  EXPECT_TRUE(Has(list.out, "\"path\":\"02:00:5E:10:00:01\"")) << list.out;
}

TEST(Information, ChipsListsTheTableAndHelpAndVersion) {
  const CliRun chips = Trelvi({"chips"});
  ASSERT_EQ(chips.status, kOk);
  // One heading plus one line per table row: 70 lines.
  EXPECT_EQ(std::count(chips.out.begin(), chips.out.end(), '\n'), 70) << "a heading and 69 rows";
  EXPECT_NE(chips.out.find("T19-80L   9:0x38   0x19    0x80"), std::string::npos) << chips.out;
  const CliRun json = Trelvi({"chips", "--json"});
  EXPECT_NE(json.out.find("{\"name\":\"T25-1E\",\"select\":\"15:0x30\",\"series_code\":37,\"chip_type\":30"),
            std::string::npos)
      << json.out;
  const CliRun help = Trelvi({"config", "unprotect", "--help"});
  EXPECT_EQ(help.status, kOk);
  // rfind with position 0 checks that the output begins with the command's usage line.
  EXPECT_EQ(help.out.rfind("Usage: trelvi config unprotect --chip CHIP", 0), 0u) << help.out;
  EXPECT_EQ(Trelvi({"--version"}).out.rfind("trelvi ", 0), 0u);
}

}  // namespace
}  // namespace trelvi::cli
