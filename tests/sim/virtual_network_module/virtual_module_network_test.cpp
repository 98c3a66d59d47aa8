// The virtual network modules against a host written here with plain
// sockets, from the packet layout: discovery, read, write, the closing
// command, several modules on one network, and the fault knobs. Runs in a
// private network namespace (pelmar-netns-run).
#include "sim/virtual_network_module/virtual_module_network.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "tests/sim/net_sockets.h"
#include "tests/support/private_network_guard.h"

namespace pelmar::sim {
namespace {

using test::Bytes;
using test::milliseconds;

constexpr std::uint16_t kHostPort = 50001;    // the caller's local port
constexpr std::uint16_t kModulesPort = 50002; // the caller's remote port
// A second address that read, write and close requests carry, and that the read reply must echo
// back in bytes 23 to 28.
constexpr ModuleAddress kSecond = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};

// A 285-byte request: flag text and zero, command, target, second address,
// length, data; every other byte zero.
Bytes ModulePacket(std::uint8_t command, const ModuleAddress& target = {}, const ModuleAddress& second = {},
                   const ModuleBlock* block = nullptr) {
  // Byte layout: 0-15 flag field (the 15-character flag leaves byte 15 zero), 16 command, 17-22
  // target, 23-28 second address, 29 data length, 30 onward data; a 204-byte block ends at byte
  // 233, inside the 285.
  Bytes p(285, 0x00);
  const std::string_view flag = "QN7306_CFG_FLAG";
  std::copy(flag.begin(), flag.end(), p.begin());
  p[16] = command;
  std::copy(target.begin(), target.end(), p.begin() + 17);
  std::copy(second.begin(), second.end(), p.begin() + 23);
  // Without a block the length byte stays 0, as read, close and discovery requests send it.
  if (block != nullptr) {
    p[29] = 204;
    std::copy(block->begin(), block->end(), p.begin() + 30);
  }
  return p;
}

// Copies bytes [from, from + n); the caller must keep from + n within d.size(), since nothing
// checks it.
Bytes At(const Bytes& d, std::size_t from, std::size_t n) {
  return Bytes(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(from + n));
}
Bytes Of(const ModuleAddress& a) { return Bytes(a.begin(), a.end()); }
Bytes Of(const ModuleBlock& b) { return Bytes(b.begin(), b.end()); }

// Consecutive byte values from first, wrapping past 0xFF: Filled(0xA0) runs 0xA0 up to 0xFF, then
// 0x00 upward.
ModuleBlock Filled(std::uint8_t first) {
  ModuleBlock b{};
  std::iota(b.begin(), b.end(), first);
  return b;
}

class VirtualModuleNetworkTest : public testing::Test {
 protected:
  // Runs before every test, so each test gets three fresh modules: addresses ending 0x10, 0x11 and
  // 0x12, blocks starting at 0x00, 0x40 and 0x80, and info words 0x0A0B0C00 to 0x0A0B0C02.
  void SetUp() override {
    PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    host.emplace(kHostPort);
    ASSERT_TRUE(host->Ok());
    for (std::uint8_t i = 0; i < 3; ++i) {
      VirtualModuleConfig c;
      c.address = {0x00, 0x0E, 0xC6, 0x00, 0x00, static_cast<std::uint8_t>(0x10 + i)};
      c.block = Filled(static_cast<std::uint8_t>(0x40 * i));
      c.info_word = 0x0A0B0C00u + i;
      c.info_text = "module " + std::to_string(i);
      c.info_byte = static_cast<std::uint8_t>(0xB0 + i);
      modules.AddModule(c);
      // configs keeps each module's settings at the index the module was added with, so tests
      // compare module i against configs[i].
      configs.push_back(c);
    }
    std::string why;
    ASSERT_TRUE(modules.Start(&why)) << why;
  }
  // Broadcasts one request to the modules' port and returns every datagram the host receives
  // within wait, 200 ms unless given.
  std::vector<Bytes> Ask(const Bytes& request, milliseconds wait = milliseconds(200)) {
    EXPECT_TRUE(host->Broadcast(kModulesPort, request));
    return host->ReceiveAll(wait);
  }

  VirtualModuleNetwork modules{kModulesPort};
  std::vector<VirtualModuleConfig> configs;
  std::optional<test::UdpEnd> host;
};

TEST_F(VirtualModuleNetworkTest, EveryModuleAnswersDiscoveryWithItsInfo) {
  const Bytes discovery = ModulePacket(4);
  const auto replies = Ask(discovery);
  // All three modules answer discovery, and the loop below expects the replies in the order the
  // modules were added.
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Bytes& r = replies[i];
    const auto& c = configs[i];
    ASSERT_EQ(r.size(), 285u);
    EXPECT_EQ(At(r, 0, 16), At(discovery, 0, 16));
    // The reply command is the request command with the top bit set: 4 becomes 0x84, just as 2, 1
    // and 3 become 0x82, 0x81 and 0x83 below.
    EXPECT_EQ(r[16], 0x84);
    EXPECT_EQ(At(r, 17, 6), Of(c.address));
    // Length covers the 4-byte word, the text and its zero: for "module 0" that is 4 + 8 + 1 = 13,
    // so the info byte sits at 30 + 13 = 43.
    const std::size_t length = 4 + c.info_text.size() + 1;
    EXPECT_EQ(r[29], length);
    EXPECT_EQ(r[30], static_cast<std::uint8_t>(i));  // the word, little-endian
    EXPECT_EQ(At(r, 31, 3), (Bytes{0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(std::string(r.begin() + 34, r.begin() + 34 + static_cast<long>(c.info_text.size())), c.info_text);
    EXPECT_EQ(r[34 + c.info_text.size()], 0x00) << "the text ends with its zero";
    EXPECT_EQ(r[30 + length], c.info_byte) << "the byte after the data";
    EXPECT_EQ(modules.Requests(static_cast<int>(i)).size(), 1u);
  }
  EXPECT_TRUE(modules.ProtocolErrors().empty());
}

TEST_F(VirtualModuleNetworkTest, ReadWriteAndCloseReachOnlyTheTarget) {
  const ModuleAddress target = configs[1].address;
  auto read = Ask(ModulePacket(2, target, kSecond));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0][16], 0x82);
  EXPECT_EQ(At(read[0], 17, 6), Of(target));
  EXPECT_EQ(At(read[0], 23, 6), Of(kSecond));
  EXPECT_EQ(read[0][29], 204);
  EXPECT_EQ(At(read[0], 30, 204), Of(configs[1].block));

  const ModuleBlock fresh = Filled(0xA0);
  auto written = Ask(ModulePacket(1, target, kSecond, &fresh));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0][16], 0x81);
  EXPECT_EQ(written[0][29], 204);
  EXPECT_EQ(At(written[0], 30, 204), Of(fresh));
  // The write reply echoes the new block, and the target keeps it as its stored block.
  EXPECT_EQ(modules.Block(1), fresh);
  EXPECT_EQ(modules.Block(0), configs[0].block) << "another module keeps its block";
  EXPECT_EQ(modules.Block(2), configs[2].block);

  auto closed = Ask(ModulePacket(3, target, kSecond));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0][16], 0x83);
  EXPECT_EQ(closed[0][29], 0);
  EXPECT_EQ(modules.Closes(1), 1u);

  const auto requests = modules.Requests(1);
  // Module 1 logged read, write and close in the order sent; entry 1 is the write, stamped no
  // later than the close.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].command, kModuleWrite);
  EXPECT_EQ(requests[1].second, kSecond);
  EXPECT_LE(requests[1].at, requests[2].at);
  EXPECT_TRUE(modules.Requests(0).empty());
  EXPECT_TRUE(modules.ProtocolErrors().empty());

  // Neither an unknown target nor a 284-byte request draws a reply; each adds one entry to
  // ProtocolErrors, which was empty until now.
  EXPECT_TRUE(Ask(ModulePacket(2, {1, 2, 3, 4, 5, 6})).empty()) << "no module has that address";
  Bytes short_one = ModulePacket(2, target);
  short_one.pop_back();
  EXPECT_TRUE(Ask(short_one).empty()) << "a request is 285 bytes";
  EXPECT_EQ(modules.ProtocolErrors().size(), 2u);
}

// All cases run on one fixture in order and change faults only on module 0, so state carries over:
// the case that lets a write through leaves fresh in block 0 for the later cases.
TEST_F(VirtualModuleNetworkTest, FaultKnobs) {
  const ModuleAddress target = configs[0].address;
  const ModuleBlock fresh = Filled(0x99);
  struct Case {
    const char* what;
    ModuleFaults faults;
    Bytes request;
    std::size_t replies;
    std::function<void(const std::vector<Bytes>&)> check;
  };
  // Builds a default ModuleFaults and lets the given lambda turn on one knob.
  auto with = [](auto set) {
    ModuleFaults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"silent: no discovery reply", with([](auto& f) { f.silent = true; }), ModulePacket(4), 2, nullptr},
      {"silent: no read reply", with([](auto& f) { f.silent = true; }), ModulePacket(2, target), 0, nullptr},
      {"reads but no writes: read", with([](auto& f) { f.ignore_writes = true; }), ModulePacket(2, target), 1,
       nullptr},
      {"reads but no writes: write", with([](auto& f) { f.ignore_writes = true; }),
       ModulePacket(1, target, {}, &fresh), 0,
       [&](const auto&) { EXPECT_EQ(modules.Block(0), configs[0].block) << "not taken"; }},
      {"writes but no close: write", with([](auto& f) { f.ignore_close = true; }),
       ModulePacket(1, target, {}, &fresh), 1, [&](const auto&) { EXPECT_EQ(modules.Block(0), fresh); }},
      {"writes but no close: close", with([](auto& f) { f.ignore_close = true; }), ModulePacket(3, target), 0,
       [&](const auto&) { EXPECT_EQ(modules.Closes(0), 1u); }},
      {"wrong address", with([](auto& f) { f.wrong_address = true; }), ModulePacket(2, target), 1,
       [&](const auto& r) { EXPECT_NE(At(r[0], 17, 6), Of(target)); }},
      {"length byte 0", with([](auto& f) { f.zero_read_length = true; }), ModulePacket(2, target), 1,
       [&](const auto& r) {
         // Compared with the current Block(0), which an earlier case set to fresh, not with
         // configs[0].block.
         EXPECT_EQ(r[0][29], 0);
         EXPECT_EQ(At(r[0], 30, 204), Of(modules.Block(0))) << "the block still follows";
       }},
      {"noise before the reply", with([](auto& f) { f.noise_before_reply = true; }), ModulePacket(2, target), 3,
       [&](const auto& r) {
         // With noise on, module 0 sends three datagrams: one without the flag, one with the flag
         // and another command, then the true 0x82 reply.
         EXPECT_NE(At(r[0], 0, 16), At(r[2], 0, 16)) << "the first lacks the flag";
         EXPECT_EQ(At(r[1], 0, 16), At(r[2], 0, 16));
         EXPECT_NE(r[1][16], 0x82) << "the second carries another command";
         EXPECT_EQ(r[2][16], 0x82);
       }},
      {"discovery length byte as given", with([](auto& f) { f.discovery_length = 255; }), ModulePacket(4), 3,
       [&](const auto& r) { EXPECT_EQ(r[0][29], 255); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetFaults replaces the previous case's knobs, so each case starts from exactly the faults it
    // lists.
    modules.SetFaults(0, c.faults);
    const auto replies = Ask(c.request);
    // Silent discovery still yields two replies, from modules 1 and 2, which have no faults.
    EXPECT_EQ(replies.size(), c.replies);
    // The check indexes into replies, so it runs only when the count matched.
    if (c.check && replies.size() == c.replies) c.check(replies);
  }
}

}  // namespace
}  // namespace pelmar::sim
