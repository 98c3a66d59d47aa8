// trelvi over the network, end to end, in a private network namespace:
// virtual network bootloaders (listing, flash, verify, data flash, the
// failure classes) and virtual serial-to-Ethernet modules (list, get, set,
// boot-mode and their failures). The devices' state is checked after each
// command, and no device may have seen a malformed packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/virtual_bootloader/virtual_bootloader.h"
#include "sim/virtual_bootloader/virtual_network.h"
#include "sim/virtual_network_module/virtual_module_network.h"
#include "tests/support/private_network_guard.h"
#include "tests/trelvi/trelvi_test_support.h"

namespace trelvi::test {
namespace {

namespace fs = std::filesystem;
namespace sim = pelmar::sim;
using pelmar::test::CliRun;
using pelmar::test::TempPath;

constexpr const char* kHost = "127.0.0.1";  // the private network's only address
// Upper bound for each device to settle. TearDown and the tests wait this long per device before
// reading its memory or counting protocol errors.
constexpr auto kIdleLimit = std::chrono::seconds(5);
// Size of each virtual chip's code flash. An untouched device holds kCodeFlash bytes, all 0xFF,
// which is what the checks that no other device was written compare against.
constexpr std::uint32_t kCodeFlash = 0xF000;
// Size of each chip's data flash. The failure case that reads 4 bytes at 0x400 (1024) starts
// exactly at its end, so the address itself is rejected.
constexpr std::uint32_t kDataFlash = 1024;

// Owns every temporary path the tests create and removes them all on destruction, so files from a
// test that stopped at a failed assertion are deleted too.
class FileKeeper {
 public:
  ~FileKeeper() {
    for (const std::string& f : files_) fs::remove(f);
  }
  std::string File(const Bytes& bytes) {
    files_.push_back(WriteFile(bytes, "trelvi-net"));
    return files_.back();
  }
  // Returns a path without creating it, for commands that write their output there. If the command
  // never creates it, fs::remove just returns false instead of throwing.
  std::string Fresh() {
    files_.push_back(TempPath("trelvi-net"));
    return files_.back();
  }

 private:
  std::vector<std::string> files_;
};

// Two bootloaders of a chip with data flash on the private network.
class NetworkBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    for (std::uint8_t i = 0; i < 2; ++i) {
      // The hardware addresses differ only in the last byte, so device 0 is ...:01 and device 1 is
      // ...:02, the pairing the listing and info checks expect.
      net_.AddDevice({0x02, 0x00, 0x5E, 0x10, 0x00, static_cast<std::uint8_t>(i + 1)},
                     sim::VirtualChip{0x12, 0x44, kCodeFlash, kDataFlash});
    }
    std::string why;
    ASSERT_TRUE(net_.Start(&why)) << why;
    // Set only after Start succeeds, so TearDown never waits on or inspects devices of a network
    // that did not start.
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    // Every device must go idle before its protocol errors are read, so that errors from packets
    // still being processed are counted too.
    for (int i = 0; i < net_.DeviceCount(); ++i) EXPECT_TRUE(net_.WaitUntilIdle(i, kIdleLimit)) << i;
    EXPECT_TRUE(net_.ProtocolErrors().empty()) << net_.ProtocolErrors().front();
  }

  CliRun Run(std::vector<std::string> args) {
    // Prepends the network address and chip to each command, so tests pass only the command. The
    // vector is taken by value, so the caller's arguments are unchanged.
    args.insert(args.begin(), {"--net", kHost, "--chip", "T12-44"});
    return Trelvi(args);
  }
  sim::VirtualBootloader& Board(int i) { return *net_.Device(i); }
  // Returns only the first n bytes of code flash, so an image shorter than the flash can be
  // compared directly. n must not exceed the flash size.
  Bytes Flash(int i, std::size_t n) {
    const Bytes all = Board(i).CodeFlash();
    return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  }

  sim::VirtualNetwork net_;
  FileKeeper files_;
  bool started_ = false;
};

TEST_F(NetworkBoards, ListFlashVerifyAndDataFlashReachTheChosenDevice) {
  const CliRun list = Run({"list", "--json"});
  ASSERT_EQ(list.status, kOk) << list.err;
  EXPECT_TRUE(Has(list.out, "{\"index\":1,\"path\":\"02:00:5E:10:00:02\",\"boot_version\":\"02.50\"")) << list.out;

  // info: what the listing and the device information give.
  const CliRun info = Run({"--index", "0", "info", "--json"});
  ASSERT_EQ(info.status, kOk) << info.err;
  EXPECT_TRUE(Has(info.out, "\"path\":\"02:00:5E:10:00:01\"")) << info.out;
  EXPECT_TRUE(Has(info.out, "\"boot_version\":\"02.50\",\"uid\":\"5A-3C-12-44-11-22-33-44\"")) << info.out;

  const Bytes image = RandomBytes(3000, 21);
  const std::string file = files_.File(image);
  const CliRun flash = Run({"--index", "1", "flash", file});
  ASSERT_EQ(flash.status, kOk) << flash.err;
  EXPECT_EQ(flash.out, "device 1: flashed and verified 3000 bytes\n");
  // The command may return before the device has finished, so its flash is read only after it goes
  // idle.
  ASSERT_TRUE(net_.WaitUntilIdle(1, kIdleLimit));
  EXPECT_EQ(Flash(1, image.size()), image);
  EXPECT_EQ(Board(1).EndValues(), std::vector<std::uint8_t>{1});
  // Only device 1 was addressed; device 0's code flash must still be fully erased.
  EXPECT_EQ(Board(0).CodeFlash(), Bytes(kCodeFlash, 0xFF)) << "the other device is left alone";
  EXPECT_EQ(Run({"--index", "1", "verify", file}).status, kOk);
  // A single flipped bit at offset 100 must be reported as kMismatch, a different status from a
  // failed run.
  Bytes other = image;
  other[100] ^= 0x40;
  EXPECT_EQ(Run({"--index", "1", "verify", files_.File(other)}).status, kMismatch);

  const Bytes data = RandomBytes(200, 22);
  const CliRun write = Run({"--index", "0", "eeprom", "write", "0x40", files_.File(data)});
  ASSERT_EQ(write.status, kOk) << write.err;
  ASSERT_TRUE(net_.WaitUntilIdle(0, kIdleLimit));
  const Bytes held = Board(0).DataFlash();
  // The 200 written bytes must land at offsets 0x40 through 0x40+199 of data flash.
  EXPECT_EQ(Bytes(held.begin() + 0x40, held.begin() + 0x40 + 200), data);
  const std::string back = files_.Fresh();
  ASSERT_EQ(Run({"--index", "0", "eeprom", "read", "0x40", "200", back}).status, kOk);
  EXPECT_EQ(ReadFile(back), data);
  // The network erases only while writing: erased bytes are written.
  const CliRun erase = Run({"--index", "0", "eeprom", "erase", "0x40", "10"});
  ASSERT_EQ(erase.status, kOk) << erase.err;
  ASSERT_TRUE(net_.WaitUntilIdle(0, kIdleLimit));
  const Bytes erased = Board(0).DataFlash();
  // Erasing 10 bytes at 0x40 must leave offsets 0x40..0x49 at 0xFF, overwriting the data written
  // above.
  EXPECT_EQ(Bytes(erased.begin() + 0x40, erased.begin() + 0x40 + 10), Bytes(10, 0xFF));
}

TEST_F(NetworkBoards, FailureClassesHaveTheirExitStatuses) {
  const std::string file = files_.File(RandomBytes(1000, 23));
  sim::NetDeviceFaults no_connect;
  no_connect.no_connect_back = true;
  sim::NetDeviceFaults vanishing;
  vanishing.vanish_after_frames = 4;
  sim::NetDeviceFaults hidden;
  // Devices that ignore discovery requests make the run see no device at all.
  hidden.ignore_request = sim::kNetDiscover;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    sim::NetDeviceFaults faults;  // on both devices
    int status;
    const char* err;
  };
  // Cases without --index see both devices answer and are refused with a usage error. The last
  // case passes a second --net after the one Run prepends, and still expects kOk with "no device
  // answered".
  const Case cases[] = {
      {"no device answers the discovery", {"flash", file}, hidden, kNoDevice, "no device answered"},
      {"two answer", {"flash", file}, {}, kUsage, "2 devices answer: choose one with --index N"},
      {"the device never connects back", {"--index", "0", "flash", file}, no_connect, kRefused,
       "Wait isp dev timeout"},
      {"the device vanishes mid-run", {"--index", "0", "flash", file}, vanishing, kRefused,
       "flash failed: the device refused or did not answer"},
      {"OTP has no network path", {"--index", "0", "otp", "read", "0"}, {}, kUsage,
       "otp read works over USB and serial ports"},
      {"nor has the configuration", {"--index", "0", "config", "show"}, {}, kUsage,
       "config show works over USB and serial ports"},
      {"flash --all", {"flash", "--all", file}, {}, kUsage, "flash --all works over USB and serial ports"},
      {"data flash past its end", {"--index", "0", "eeprom", "read", "0x400", "4"}, {}, kUsage,
       "Invalid data flash address(0x400)@ReadDataFlash"},
      {"an address not of this computer", {"--net", "10.255.0.1", "--index", "0", "list"}, {}, kOk,
       "no device answered"},
  };
  for (const Case& c : cases) {
    // The same faults go on both devices, so whichever device a command reaches misbehaves.
    for (int i = 0; i < 2; ++i) net_.SetFaults(i, c.faults);
    const CliRun run = Run(c.args);
    for (int i = 0; i < 2; ++i) {
      // Faults are cleared before waiting, so a device stuck on a fault can finish and the next
      // case starts from healthy devices.
      net_.SetFaults(i, {});
      EXPECT_TRUE(net_.WaitUntilIdle(i, kIdleLimit)) << c.name;
    }
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_TRUE(Has(run.err, c.err)) << c.name << ": " << run.err;
  }
  // Every case that addresses a device uses --index 0, so checking device 0 covers the vanishing
  // device that had started a flash.
  EXPECT_EQ(Board(0).CodeFlash(), Bytes(kCodeFlash, 0xFF)) << "no failed run left bytes behind";
}

// Three modules listening on port 20200, trelvi's default.
class NetworkModules : public ::testing::Test {
 protected:
  // Also passed as --remote-port in the boot-mode test.
  static constexpr std::uint16_t kPort = 20200;
  void SetUp() override {
    PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    for (std::uint8_t i = 0; i < 3; ++i) {
      sim::VirtualModuleConfig config;
      config.address = Address(i);
      // Each byte is b*3+i truncated to 8 bits, so the three blocks differ: byte 1 is 3 for module
      // 0 and 4 for module 1.
      for (std::size_t b = 0; b < config.block.size(); ++b) config.block[b] = static_cast<std::uint8_t>(b * 3 + i);
      // For module 1 this gives 0x11223301 = 287453953 and info_byte 0x41 = 65, the values the
      // listing test expects.
      config.info_word = 0x11223300u + i;
      config.info_text = "module " + std::to_string(i);
      config.info_byte = static_cast<std::uint8_t>(0x40 + i);
      mods_.AddModule(config);
    }
    std::string why;
    ASSERT_TRUE(mods_.Start(&why)) << why;
    started_ = true;
  }
  // Unlike NetworkBoards, no idle wait is done here; only the protocol errors are checked.
  void TearDown() override {
    if (started_) {
      EXPECT_TRUE(mods_.ProtocolErrors().empty()) << mods_.ProtocolErrors().front();
    }
  }
  static sim::ModuleAddress Address(std::uint8_t i) { return {0x02, 0x00, 0x5E, 0x20, 0x00, std::uint8_t(i + 1)}; }
  // Must match Address(i). Building "0" plus one digit holds only for i up to 8.
  static std::string AddressText(std::uint8_t i) { return "02:00:5E:20:00:0" + std::to_string(i + 1); }
  CliRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--net", kHost});
    return Trelvi(args);
  }
  // Copies a fixed-size module block into Bytes so it can be compared with file contents.
  static Bytes Of(const sim::ModuleBlock& block) { return Bytes(block.begin(), block.end()); }

  sim::VirtualModuleNetwork mods_{kPort};
  FileKeeper files_;
  bool started_ = false;
};

TEST_F(NetworkModules, ListGetSetAndBootModeChangeTheModuleAddressed) {
  const CliRun list = Run({"net-modules", "list", "--json"});
  ASSERT_EQ(list.status, kOk) << list.err;
  EXPECT_TRUE(Has(list.out, "{\"address\":\"02:00:5E:20:00:02\",\"info_word\":287453953,\"info_byte\":65,"
                            "\"info_text\":\"module 1\"}"))
      << list.out;
  // Exactly three '{' means one JSON object per module, with no nested objects.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '{'), 3) << list.out;

  // Snapshots taken before any command, to compare after get and set.
  const Bytes before = Of(mods_.Block(1));
  const Bytes first = Of(mods_.Block(0));
  const std::string got = files_.Fresh();
  const CliRun get = Run({"net-modules", "get", AddressText(1), got});
  ASSERT_EQ(get.status, kOk) << get.err;
  EXPECT_EQ(ReadFile(got), before);

  // 204 bytes is the configuration size the 203-byte failure case reports.
  const Bytes block = RandomBytes(204, 24);
  const CliRun set = Run({"net-modules", "set", AddressText(1), files_.File(block)});
  ASSERT_EQ(set.status, kOk) << set.err;
  EXPECT_EQ(set.out, "module 02:00:5E:20:00:02: configuration written\n");
  EXPECT_EQ(Of(mods_.Block(1)), block);
  // A successful set sends exactly one closing command to the addressed module.
  EXPECT_EQ(mods_.Closes(1), 1u);
  EXPECT_EQ(Of(mods_.Block(0)), first) << "the others untouched";
  // Module 2 must have received only the discovery request, not any get or set.
  EXPECT_EQ(mods_.Requests(2).size(), 1u) << "module 2 took only the discovery";

  const std::string old = files_.Fresh();
  // boot-mode first saves the current block to the given file, then writes a changed one.
  const CliRun boot = Run({"net-modules", "boot-mode", AddressText(1), old, "--remote-port", "20200"});
  ASSERT_EQ(boot.status, kOk) << boot.err;
  EXPECT_EQ(ReadFile(old), block) << "the block as it was before";
  // Only the bytes checked below are asserted to have changed.
  const Bytes now = Of(mods_.Block(1));
  EXPECT_EQ(now[64], 1);
  EXPECT_EQ(Bytes(now.begin() + 32, now.begin() + 36), (Bytes{0x0A, 0x0B, 0x0C, 0x00}));
}

TEST_F(NetworkModules, FailuresSayWhichStepWentUnconfirmed) {
  const std::string block = files_.File(RandomBytes(204, 25));
  sim::ModuleFaults silent;
  silent.silent = true;
  sim::ModuleFaults no_write;
  no_write.ignore_writes = true;
  sim::ModuleFaults no_close;
  no_close.ignore_close = true;
  sim::ModuleFaults other_address;
  other_address.wrong_address = true;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    sim::ModuleFaults faults;  // on module 0
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"a silent module", {"net-modules", "get", AddressText(0)}, silent, kRefused,
       "module 02:00:5E:20:00:01 did not answer"},
      {"another address in the reply", {"net-modules", "get", AddressText(0)}, other_address, kRefused,
       "did not answer (or answered with another address)"},
      {"the write unconfirmed", {"net-modules", "set", AddressText(0), block}, no_write, kRefused,
       "did not confirm the write"},
      {"the closing command unconfirmed", {"net-modules", "set", AddressText(0), block}, no_close, kRefused,
       "did not confirm the closing command"},
      {"boot mode unwritten", {"net-modules", "boot-mode", AddressText(0)}, no_write, kRefused,
       "did not confirm the write"},
      {"a block of 203 bytes", {"net-modules", "set", AddressText(0), files_.File(RandomBytes(203, 26))}, {}, kFile,
       "a module's configuration is 204 bytes, the file holds 203"},
      {"not a hardware address", {"net-modules", "get", "02:00"}, {}, kUsage, "takes a MODULE hardware address"},
      {"an address not of this computer", {"net-modules", "list", "--net", "10.255.0.1"}, {}, kNoDevice,
       "cannot use 10.255.0.1 port 0"},
  };
  // Snapshot before the cases: the unconfirmed-close case writes a new block, which is then
  // checked against this.
  const Bytes held = Of(mods_.Block(0));
  for (const Case& c : cases) {
    // All cases address module 0, so only module 0 gets faults, and they are cleared right after
    // each run.
    mods_.SetFaults(0, c.faults);
    const CliRun run = Run(c.args);
    mods_.SetFaults(0, {});
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_TRUE(Has(run.err, c.err)) << c.name << ": " << run.err;
    // A failed command must print nothing on standard output, only its error.
    EXPECT_EQ(run.out, "") << c.name;
  }
  // The closing command unconfirmed still follows a taken write.
  EXPECT_NE(Of(mods_.Block(0)), held);
  // No --net: the local address is not guessed.
  const CliRun bare = Trelvi({"net-modules", "list"});
  EXPECT_EQ(bare.status, kUsage);
  EXPECT_TRUE(Has(bare.err, "net-modules list needs --net ADDRESS")) << bare.err;
}

}  // namespace
}  // namespace trelvi::test
