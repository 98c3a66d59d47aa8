// The network transport from inside the library: packets as built and as
// read (two reads, a packet in pieces, the header checks, the room), reply
// frames gathered from several packets, the sequence number, and the
// accepted connection closed once however often its slot is closed. The
// packet tests use socket pairs; the connection test runs against a virtual
// network bootloader in the private network namespace the program runs in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <optional>
#include <vector>

#include "isp/core/isp_state.h"
#include "isp/core/net_link.h"
#include "isp/core/transport.h"
#include "isp/services/net_packet.h"
#include "sim/virtual_bootloader/virtual_network.h"
#include "tests/support/isp_state_reset.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/private_network_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace netpacket = trelvi::netpacket;

// A packet from a device: magic, zero field, sequence, the given length
// field, then `payload` (as many bytes as given, whatever the length says).
Bytes DevicePacket(const Bytes& payload, std::optional<uint16_t> length = {}, uint8_t magic0 = 0x55,
                   uint8_t zero = 0x00, std::size_t size = netpacket::kPacketSize) {
  const uint16_t n = length.value_or(static_cast<uint16_t>(payload.size()));
  const std::array<uint8_t, netpacket::kHeaderSize> header = {
      magic0, 0xAA, zero, 0x00, 0x01, 0, 0, 0, 0, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  Bytes p(header.begin(), header.end());
  p.resize(std::max(size, header.size() + payload.size()), 0x00);
  for (std::size_t i = 0; i < payload.size(); ++i) p[header.size() + i] = payload[i];
  p.resize(size);
  return p;
}

TEST(NetPacket, BuildsBroadcastAndStreamPackets) {
  const netpacket::HardwareAddress target = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(netpacket::BroadcastPacket(target, Bytes{0xB2, 0x01, 0x00, 0x01}),
            (Bytes{0x57, 0xAB, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 4, 0, 0xB2, 0x01, 0x00, 0x01}));
  const Bytes end = {0xA2, 0x01, 0x00, 0x01};
  const Bytes stream = netpacket::StreamPacket(0x01020304, end);
  ASSERT_EQ(stream.size(), 524u);  // a 4-byte end frame still fills a whole packet
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16),
            (Bytes{0x57, 0xAB, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 4, 0, 0xA2, 0x01, 0x00, 0x01}));
  EXPECT_TRUE(std::all_of(stream.begin() + 16, stream.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(netpacket::StreamPacket(1, Bytes(513)).empty());
  EXPECT_TRUE(netpacket::BroadcastPacket(target, Bytes(513)).empty());
}

TEST(NetPacket, ReadsOnlyAWholeWellFormedPayloadThatFitsTheRoom) {
  struct Case {
    const char* what;
    Bytes received;
    std::size_t room;
    bool taken;
  };
  const Bytes three = {1, 2, 3};
  const Case cases[] = {
      {"well formed", DevicePacket(three), 512, true},
      {"a datagram of 12 + n bytes", DevicePacket(three, {}, 0x55, 0, 15), 512, true},
      {"magic 0xAA 0x55", DevicePacket(three, {}, 0xAA), 512, false},
      {"nonzero byte 2", DevicePacket(three, {}, 0x55, 0x01), 512, false},
      {"length above 512", DevicePacket(three, 513), 1024, false},
      {"length above the room", DevicePacket(three), 2, false},
      {"payload cut short", DevicePacket(three, 10, 0x55, 0, 15), 512, false},
      {"shorter than a header", Bytes{0x55, 0xAA, 0, 0}, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto payload = netpacket::DevicePayload(c.received, c.room);
    ASSERT_EQ(payload.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(Bytes(payload->begin(), payload->end()), three);
    }
  }
}

// A stream socket pair with the connection's 100 ms receive time-out on the
// library's end.
class NetLink : public ::testing::Test {
 protected:
  void SetUp() override {
    trelvi::ResetIspStateForTests();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const timeval timeout{0, 100000};
    setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  void TearDown() override {
    for (int& e : ends) {
      if (e >= 0) close(e);
      e = -1;
    }
  }
  void DeviceSends(const Bytes& bytes) const {
    ASSERT_EQ(send(ends[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  int ends[2] = {-1, -1};
};

TEST_F(NetLink, APacketInTwoPiecesIsJoinedAndTheNextIsLeftForTheNextReceive) {
  const Bytes first = DevicePacket({0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14});
  DeviceSends(Bytes(first.begin(), first.begin() + 100));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DeviceSends(Bytes(first.begin() + 100, first.end()));
    DeviceSends(DevicePacket({9}));
  });
  std::array<uint8_t, 512> payload{};
  uint32_t length = 0;
  ASSERT_TRUE(trelvi::ReceiveNetPacket(ends[0], payload, length));
  rest.join();
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(payload[5], 0x14);
  ASSERT_TRUE(trelvi::ReceiveNetPacket(ends[0], payload, length));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(payload[0], 9);
  // Nothing more: two reads that time out, and a failure.
  EXPECT_FALSE(trelvi::ReceiveNetPacket(ends[0], payload, length));
}

TEST_F(NetLink, TheSequenceNumberCountsOnlyWholePackets) {
  trelvi::IspState().net_sequence = 7;
  ASSERT_TRUE(trelvi::SendNetPacket(ends[0], trelvi::NetMode::kStream, Bytes{0xA2, 0x01, 0x00, 0x00}));
  std::array<uint8_t, 600> got{};
  ASSERT_EQ(recv(ends[1], got.data(), got.size(), 0), 524);
  EXPECT_EQ(got[4], 7);
  EXPECT_EQ(trelvi::IspState().net_sequence, 8u);
  close(ends[1]);
  ends[1] = -1;
  EXPECT_FALSE(trelvi::SendNetPacket(ends[0], trelvi::NetMode::kStream, Bytes{0xA2, 0x01, 0x00, 0x00}));
  EXPECT_EQ(trelvi::IspState().net_sequence, 8u);
  EXPECT_FALSE(trelvi::SendNetPacket(trelvi::kClosedHandle, trelvi::NetMode::kStream, Bytes{0xA2}));
}

// A reply frame of the network table: echo, status, length, data, from up to
// four packets; exactly the bytes asked.
TEST_F(NetLink, ReplyFramesAreGatheredFromUpToFourPacketsAndNeverCopiedPastTheirRoom) {
  struct Case {
    const char* what;
    std::vector<Bytes> pieces;
    uint32_t expected;  // data length asked
    bool taken;
    int wrong_magic_at = -1;  // the piece sent in a packet with the magic 0xAA 0x55
  };
  const Bytes reply = {0xAB, 0x00, 0x06, 0x00, 0, 0, 1, 2, 3, 4};  // result word and four bytes
  auto piece = [&](long from, long to) { return Bytes(reply.begin() + from, reply.begin() + to); };
  const Case cases[] = {
      {"one packet", {reply}, 6, true},
      {"two packets", {piece(0, 5), piece(5, 10)}, 6, true},
      {"four packets", {piece(0, 3), piece(3, 6), piece(6, 8), piece(8, 10)}, 6, true},
      {"five packets", {piece(0, 2), piece(2, 4), piece(4, 6), piece(6, 8), piece(8, 10)}, 6, false},
      {"more than asked", {reply}, 4, false},
      {"another command", {Bytes{0xAA, 0x00, 0x02, 0x00, 0, 0}}, 2, false},
      // A packet that came but cannot be taken leaves a hole: what follows is
      // not joined around it into a reply of the right length.
      {"a malformed packet, then more", {piece(0, 5), piece(5, 10), Bytes{7, 7, 7, 7, 7}}, 6, false, 1},
      {"a packet longer than what is missing, then more", {piece(0, 5), reply, Bytes{7, 7, 7, 7, 7}}, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      DeviceSends(static_cast<int>(i) == c.wrong_magic_at ? DevicePacket(c.pieces[i], {}, 0xAA) : DevicePacket(c.pieces[i]));
    }
    std::array<uint8_t, 16> payload{};
    payload.fill(0xEE);
    uint32_t length = c.expected;
    const bool taken = trelvi::kNetworkTransport.receive_frame(ends[0], 0xAB, std::span(payload).first(8), length);
    EXPECT_EQ(taken, c.taken);
    if (taken) {
      EXPECT_EQ(length, 6u);
      EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 6), (Bytes{0, 0, 1, 2, 3, 4}));
    }
    EXPECT_EQ(payload[8], 0xEE);
  }
}

// ---- The accepted connection ----

class NetConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    trelvi::ResetIspStateForTests();
    net.AddDevice({0x02, 0, 0x5E, 0x10, 0, 1}, pelmar::sim::VirtualChip{0x14, 0x3F, 0x10000, 0});
    std::string why;
    ASSERT_TRUE(net.Start(&why)) << why;
    IspOptions options{};
    options.InterfaceType = TRELVI_INTERFACE_NETWORK;
    options.ChipSeries = 4;
    options.ChipType = 0x3F;
    options.NetLocalAddress = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(Trelvi_SetIspOption(&options), 1);
    IspDeviceEntry records[1]{};
    ASSERT_EQ(Trelvi_EnumDevices(records, 1, nullptr, nullptr, nullptr), 1);
  }
  pelmar::sim::VirtualNetwork net;
};

bool Open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The handle and the accepted socket name one connection: closing the slot
// closes it once; closing again, disconnecting, or a new discovery never
// closes the number once something else holds it.
TEST_F(NetConnection, TheConnectionIsClosedOnceHoweverOftenItsSlotIsClosed) {
  trelvi::IspDeviceSlot& slot = *trelvi::SlotAt(0);
  ASSERT_TRUE(trelvi::NetConnect(slot));
  const auto fd = static_cast<int>(slot.Handle);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(slot.AcceptedSocket, slot.Handle);
  EXPECT_EQ(slot.ListenSocket, trelvi::kClosedHandle);  // closed once the device was in

  EXPECT_EQ(Trelvi_CloseDevice(0), 1);
  EXPECT_EQ(slot.Handle, trelvi::kClosedHandle);
  EXPECT_EQ(slot.AcceptedSocket, trelvi::kClosedHandle);
  EXPECT_FALSE(Open(fd));

  // Someone else now holds the number.
  const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  if (other != fd) {
    ASSERT_EQ(dup2(other, fd), fd);
    close(other);
  }
  EXPECT_EQ(Trelvi_CloseDevice(0), 1);
  trelvi::NetDisconnect(slot);
  EXPECT_TRUE(Open(fd));
  IspDeviceEntry records[1]{};
  EXPECT_EQ(Trelvi_EnumDevices(records, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(Open(fd));
  close(fd);
  EXPECT_TRUE(net.WaitUntilIdle(0, std::chrono::milliseconds(3000)));
}

// A connection still held when a new discovery starts is closed by it: the
// process holds as many descriptors afterwards as before the connection.
TEST_F(NetConnection, ANewDiscoveryClosesWhatTheOldTableHeld) {
  ASSERT_TRUE(net.WaitUntilIdle(0, std::chrono::milliseconds(3000)));
  const int before = OpenDescriptors();
  trelvi::IspDeviceSlot& slot = *trelvi::SlotAt(0);
  ASSERT_TRUE(trelvi::NetConnect(slot));
  IspDeviceEntry records[1]{};
  ASSERT_EQ(Trelvi_EnumDevices(records, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(trelvi::SlotAt(0)->Handle, trelvi::kClosedHandle);
  ASSERT_TRUE(net.WaitUntilIdle(0, std::chrono::milliseconds(3000)));
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
