// The serial-to-Ethernet module configuration through the library's C
// interface, against virtual modules on a private network (each test in a
// network namespace of its own holding only loopback, pelmar-netns-run):
// discovery into records, reading, writing with its closing command, the
// boot mode, and the failures each result code stands for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/virtual_network_module/virtual_module_network.h"
#include "tests/support/private_network_guard.h"
#include "trelviisp/isp_api.h"

namespace {

using pelmar::sim::ModuleAddress;
using pelmar::sim::ModuleBlock;
using pelmar::sim::ModuleFaults;
using pelmar::sim::VirtualModuleConfig;
using pelmar::sim::VirtualModuleNetwork;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The namespace holds only loopback, so this is the one local address calls can bind.
constexpr const char* kLocal = "127.0.0.1";
// The library binds this port; the bind test shows a socket already holding it makes every call
// fail.
constexpr uint32_t kLocalPort = 50101;   // the host's port
constexpr uint32_t kModulesPort = 50102; // where the modules listen
// Passed as the second address of each get, boot-mode and set call; the reading test finds it in
// the module's request.
constexpr ModuleAddress kSecond = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};

// Module i's address ends in 0x10 + i, so modules 0, 1 and 2 end in 0x10, 0x11 and 0x12.
ModuleAddress AddressOf(int i) { return {0x00, 0x0E, 0xC6, 0x00, 0x00, static_cast<uint8_t>(0x10 + i)}; }

// Consecutive bytes from first upward, wrapping past 0xFF; Filled(0x40) begins 0x40, 0x41, 0x42.
ModuleBlock Filled(uint8_t first) {
  ModuleBlock b{};
  std::iota(b.begin(), b.end(), first);
  return b;
}

ModuleConfigBlock AsBlock(const ModuleBlock& b) {
  ModuleConfigBlock block{};
  std::copy(b.begin(), b.end(), block.Bytes);
  return block;
}

ModuleBlock Of(const ModuleConfigBlock& block) {
  ModuleBlock b{};
  std::copy(std::begin(block.Bytes), std::end(block.Bytes), b.begin());
  return b;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class ModuleConfig : public ::testing::Test {
 protected:
  void SetUp() override { PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK(); }

  // Adds modules 0..n-1 and starts the network.
  void Start(int n) {
    // Every value depends on i, so a record or block read back can be matched to its module:
    // module 1's block starts at 0x40, its text is "module 1" and its info byte is 0xB1.
    for (int i = 0; i < n; ++i) {
      VirtualModuleConfig c;
      c.address = AddressOf(i);
      c.block = Filled(static_cast<uint8_t>(0x40 * i));
      c.info_word = 0x0A0B0C00u + static_cast<uint32_t>(i);
      c.info_text = "module " + std::to_string(i);
      c.info_byte = static_cast<uint8_t>(0xB0 + i);
      modules.AddModule(c);
    }
    std::string why;
    ASSERT_TRUE(modules.Start(&why)) << why;
  }

  // The helpers fix the ports and kSecond, so a test varies only the module index and the local
  // address.
  int32_t Enumerate(QN7306ModuleRecord* records, uint32_t maximum, const char* local = kLocal) {
    return Trelvi_EnumQN7306(local, kLocalPort, 0, kModulesPort, records, maximum);
  }
  int32_t Get(int i, ModuleConfigBlock* block, const char* local = kLocal) {
    const ModuleAddress target = AddressOf(i);
    return Trelvi_GetQN7306NetInfo(local, kLocalPort, kSecond.data(), target.data(), kModulesPort, block);
  }
  int32_t BootMode(int i, ModuleConfigBlock* block, const char* local = kLocal) {
    const ModuleAddress target = AddressOf(i);
    return Trelvi_SetQN7306BootMode(local, kLocalPort, kSecond.data(), target.data(), kModulesPort, block);
  }
  int32_t Set(int i, const ModuleConfigBlock* block, const char* local = kLocal) {
    const ModuleAddress target = AddressOf(i);
    return Trelvi_SetQN7306NetInfo(local, kLocalPort, kSecond.data(), target.data(), kModulesPort, block);
  }

  void ExpectNoProtocolErrors() {
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(modules.ProtocolErrors().empty()) << modules.ProtocolErrors().front();
  }

  VirtualModuleNetwork modules{static_cast<uint16_t>(kModulesPort)};
};

TEST_F(ModuleConfig, WithoutModulesTheEnumerationEndsAfterOneReceiveTimeOut) {
  Start(0);
  QN7306ModuleRecord records[4]{};
  const auto start = Clock::now();
  // With no modules the call answers 0 after one wait; the bounds fit a single 300 ms receive
  // time-out.
  EXPECT_EQ(Enumerate(records, 4), 0);
  EXPECT_GE(SecondsSince(start), 0.29);
  EXPECT_LT(SecondsSince(start), 1.0);
}

TEST_F(ModuleConfig, TheEnumerationFillsOneRecordPerModuleUpToTheMaximum) {
  Start(3);
  QN7306ModuleRecord records[3];
  // 0x5C marks bytes the call did not write, so the third record shows whether the maximum was
  // kept.
  std::memset(records, 0x5C, sizeof records);
  EXPECT_EQ(Enumerate(records, 2), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const ModuleAddress address = AddressOf(i);
    EXPECT_STREQ(records[i].InfoText, ("module " + std::to_string(i)).c_str());
    // "module 0" fills indices 0 to 7 and its zero byte index 8; indices 9 to 63 must be zero too,
    // so the whole text field is cleared.
    EXPECT_TRUE(std::all_of(records[i].InfoText + 9, records[i].InfoText + 64, [](char c) { return c == 0; }));
    EXPECT_EQ(uint32_t{records[i].InfoWord}, 0x0A0B0C00u + static_cast<uint32_t>(i));
    EXPECT_TRUE(std::equal(address.begin(), address.end(), records[i].ModuleHwAddress));
    EXPECT_EQ(records[i].InfoByte, 0xB0 + i);
  }
  EXPECT_EQ(uint32_t{records[2].InfoWord}, 0x5C5C5C5Cu) << "the third record was written";

  // Only the low 16 bits of the maximum count.
  EXPECT_EQ(Enumerate(records, 0x10003), 3);
  EXPECT_EQ(Enumerate(records, 0x10000), 0);
  ExpectNoProtocolErrors();
}

// Our choices: the text is cut to 63 bytes and its zero byte, never inside
// a double-byte character; an info byte that the length byte puts past the
// datagram reads 0.
TEST_F(ModuleConfig, LongInfoTextsAreCutAndAnInfoBytePastTheDatagramIsZero) {
  VirtualModuleConfig ascii;
  ascii.address = AddressOf(0);
  ascii.info_text = std::string(100, 'A');
  ascii.info_byte = 0x77;
  VirtualModuleConfig wide;
  wide.address = AddressOf(1);
  // The first doubled character would occupy bytes 62 and 63, and the text keeps only 63, so it is
  // dropped whole.
  wide.info_text = std::string(62, 'B') + "\xD6\xD0\xCE\xC4";  // two characters of code page 936
  wide.info_byte = 0x66;
  modules.AddModule(ascii);
  modules.AddModule(wide);
  std::string why;
  ASSERT_TRUE(modules.Start(&why)) << why;

  QN7306ModuleRecord records[2]{};
  ASSERT_EQ(Enumerate(records, 2), 2);
  // 100 characters come back as 63, the most that fits before the zero byte.
  EXPECT_EQ(std::string(records[0].InfoText), std::string(63, 'A'));
  EXPECT_EQ(records[0].InfoByte, 0x77);
  EXPECT_EQ(std::string(records[1].InfoText), std::string(62, 'B'));
  EXPECT_EQ(records[1].InfoByte, 0x66);

  // 30 + 254 is the datagram's last byte; 30 + 255 lies past it.
  for (const auto& [length, info_byte] : {std::pair<uint8_t, uint8_t>{254, 0x77}, {255, 0}}) {
    SCOPED_TRACE(int{length});
    ModuleFaults faults;
    // Only module 0's length byte changes; its text still comes out as 63 'A', so the length byte
    // moves only the info byte.
    faults.discovery_length = length;
    modules.SetFaults(0, faults);
    // Both replies are read: a reply left unread could reach the next call's socket.
    ASSERT_EQ(Enumerate(records, 2), 2);
    EXPECT_EQ(records[0].InfoByte, info_byte);
    EXPECT_EQ(std::string(records[0].InfoText), std::string(63, 'A'));
  }
}

TEST_F(ModuleConfig, ReadingHandsOutTheBlockOfTheTargetOnly) {
  Start(3);
  ModuleConfigBlock block{};
  ASSERT_EQ(Get(1, &block), 0);
  EXPECT_EQ(Of(block), Filled(0x40));
  // Only the target saw a request, a single command 2 carrying the second address.
  const auto requests = modules.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 2);
  EXPECT_EQ(requests[0].second, kSecond);
  EXPECT_TRUE(modules.Requests(0).empty());
  EXPECT_TRUE(modules.Requests(2).empty());

  // Datagrams that are no reply are passed over.
  ModuleFaults noisy;
  // Module 2 sends datagrams that are no reply before its real one.
  noisy.noise_before_reply = true;
  modules.SetFaults(2, noisy);
  ASSERT_EQ(Get(2, &block), 0);
  EXPECT_EQ(Of(block), Filled(0x80));
  ExpectNoProtocolErrors();
}

// Failed reads answer 1 and leave the caller's block as it was.
TEST_F(ModuleConfig, AReadThatFailsLeavesTheBlock) {
  Start(1);
  struct Case {
    const char* name;
    ModuleFaults faults;
    bool waits_out_silence;
  };
  ModuleFaults zero_length;
  zero_length.zero_read_length = true;
  ModuleFaults wrong_address;
  wrong_address.wrong_address = true;
  ModuleFaults silent;
  silent.silent = true;
  for (const Case& c : {Case{"length byte 0", zero_length, false}, Case{"another address", wrong_address, false},
                        Case{"silent", silent, true}}) {
    SCOPED_TRACE(c.name);
    modules.SetFaults(0, c.faults);
    // The 0xE0 pattern shows whether a failed read wrote any byte.
    ModuleConfigBlock block = AsBlock(Filled(0xE0));
    const auto start = Clock::now();
    EXPECT_EQ(Get(0, &block), 1);
    EXPECT_EQ(Of(block), Filled(0xE0));
    if (c.waits_out_silence) {  // twelve receive time-outs of 300 ms, 10 ms apart
      // Twelve waits of 300 ms make 3.6 s, plus the 10 ms gaps; 5 s leaves room.
      EXPECT_GE(SecondsSince(start), 3.6);
      EXPECT_LT(SecondsSince(start), 5.0);
    } else {
      // A zero length byte or a reply from another address ends the read at once instead of being
      // passed over.
      EXPECT_LT(SecondsSince(start), 1.0);
    }
  }
}

TEST_F(ModuleConfig, BootModeChangesTwoFieldsOfTheBlockAsRead) {
  Start(2);
  ModuleConfigBlock block{};
  ASSERT_EQ(BootMode(1, &block), 0);
  EXPECT_EQ(Of(block), Filled(0x40));  // as read, before the change
  ModuleBlock expected = Filled(0x40);
  // The module's stored block differs from the read only here: byte 64 becomes 1 and bytes 32 to
  // 35 take these values.
  expected[64] = 1;
  expected[32] = 0x0A;
  expected[33] = 0x0B;
  expected[34] = 0x0C;
  expected[35] = 0x00;
  EXPECT_EQ(modules.Block(1), expected);
  EXPECT_EQ(modules.Block(0), Filled(0x00));
  ExpectNoProtocolErrors();
}

TEST_F(ModuleConfig, BootModeOnAModuleThatTakesNoWriteAnswersTwoWithTheBlockAsRead) {
  Start(1);
  ModuleFaults faults;
  faults.ignore_writes = true;
  modules.SetFaults(0, faults);
  ModuleConfigBlock block{};
  // An unconfirmed write answers 2, yet the caller still gets the block as read and the module
  // keeps its own.
  EXPECT_EQ(BootMode(0, &block), 2);
  EXPECT_EQ(Of(block), Filled(0x00));
  EXPECT_EQ(modules.Block(0), Filled(0x00));

  // With writes taken but reads refused the call answers 1 and the caller's block is untouched, so
  // the read is the first step.
  faults.ignore_writes = false;
  faults.zero_read_length = true;
  modules.SetFaults(0, faults);
  block = AsBlock(Filled(0xE0));
  EXPECT_EQ(BootMode(0, &block), 1);
  EXPECT_EQ(Of(block), Filled(0xE0));
}

TEST_F(ModuleConfig, WritingSendsTheBlockAndClosesASecondLater) {
  Start(2);
  const ModuleConfigBlock block = AsBlock(Filled(0x90));
  ASSERT_EQ(Set(1, &block), 0);
  EXPECT_EQ(modules.Block(1), Filled(0x90));
  EXPECT_EQ(modules.Closes(1), 1u);
  const auto requests = modules.Requests(1);
  // Three requests in order: the read (2), the write (1) of 204 bytes, and the closing command
  // (3).
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].command, 2);
  EXPECT_EQ(requests[1].command, 1);
  EXPECT_EQ(requests[1].length, 204);
  EXPECT_EQ(requests[2].command, 3);
  // The closing command follows the write by one second; 1500 ms allows for scheduling.
  const auto gap = std::chrono::duration_cast<milliseconds>(requests[2].at - requests[1].at);
  EXPECT_GE(gap.count(), 1000);
  EXPECT_LT(gap.count(), 1500);
  EXPECT_EQ(modules.Block(0), Filled(0x00));
  ExpectNoProtocolErrors();
}

TEST_F(ModuleConfig, WritingNamesTheStepThatFailed) {
  Start(1);
  const ModuleConfigBlock block = AsBlock(Filled(0x90));
  struct Case {
    const char* name;
    ModuleFaults faults;
    int32_t result;
  };
  ModuleFaults unread;
  unread.zero_read_length = true;
  ModuleFaults unwritten;
  unwritten.ignore_writes = true;
  ModuleFaults unclosed;
  unclosed.ignore_close = true;
  // Each result names the failing step: 1 read, 2 write, 3 closing command.
  for (const Case& c : {Case{"read refused", unread, 1}, Case{"write not confirmed", unwritten, 2},
                        Case{"closing command not confirmed", unclosed, 3}}) {
    SCOPED_TRACE(c.name);
    // Reset before each case, since a confirmed write in an earlier case changed the module's
    // block.
    modules.SetBlock(0, Filled(0x00));
    modules.SetFaults(0, c.faults);
    EXPECT_EQ(Set(0, &block), c.result);
    // Only when the closing command fails has the write already been confirmed, so only then does
    // the block hold 0x90 onward.
    EXPECT_EQ(modules.Block(0), c.result == 3 ? Filled(0x90) : Filled(0x00));
  }
  EXPECT_EQ(modules.Closes(0), 1u);
}

TEST_F(ModuleConfig, AnUnbindableLocalAddressSendsNothing) {
  Start(1);
  QN7306ModuleRecord records[1]{};
  ModuleConfigBlock block = AsBlock(Filled(0xE0));
  // Not an address of this namespace, and not an address at all.
  for (const char* local : {"192.0.2.1", "not an address", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(local != nullptr ? local : "null");
    // Enumeration answers -1, the other calls 1, the same result as a failed read.
    EXPECT_EQ(Enumerate(records, 1, local), -1);
    EXPECT_EQ(Get(0, &block, local), 1);
    EXPECT_EQ(BootMode(0, &block, local), 1);
    EXPECT_EQ(Set(0, &block, local), 1);
  }
  // No call wrote the caller's block, and no request reached the module.
  EXPECT_EQ(Of(block), Filled(0xE0));
  EXPECT_TRUE(modules.Requests(0).empty());
  // Two operations on the same local port cannot both bind it.
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(kLocalPort));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Held on loopback at kLocalPort, the library's own bind fails.
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(Enumerate(records, 1), -1);
  EXPECT_EQ(Get(0, &block), 1);
  close(taken);
  EXPECT_TRUE(modules.Requests(0).empty());
}

// A steady stream of datagrams that are no reply (another program on the
// port) never counts as a time-out; the wait still ends.
TEST_F(ModuleConfig, AStreamOfForeignDatagramsDoesNotHoldACallForEver) {
  Start(1);
  ModuleFaults silent;
  silent.silent = true;
  modules.SetFaults(0, silent);
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(kLocalPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 285 bytes is 30 + 255, the length of a full reply datagram, sent every 50 ms to the
    // library's port.
    const std::vector<uint8_t> junk(285, 0x21);
    while (!stop) {
      sendto(s, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(milliseconds(50));
    }
    close(s);
  });
  ModuleConfigBlock block{};
  QN7306ModuleRecord records[1]{};
  auto start = Clock::now();
  EXPECT_EQ(Get(0, &block), 1);
  EXPECT_GT(SecondsSince(start), 5.0);  // far past the silence limit: the noise counted no time-out
  EXPECT_LT(SecondsSince(start), 11.0);
  start = Clock::now();
  // Under the same stream the enumeration also ends well within 11 s and finds nothing, the module
  // being silent.
  EXPECT_EQ(Enumerate(records, 1), 0);
  EXPECT_LT(SecondsSince(start), 11.0);
  // Stopped and joined here, so the sender closes its socket before the fixture ends.
  stop = true;
  noise.join();
}

}  // namespace
