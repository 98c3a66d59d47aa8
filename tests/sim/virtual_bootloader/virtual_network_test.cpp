// The virtual network bootloaders against a host written here with plain
// sockets, from the wire layout: discovery, the management requests, the
// connection back to the host, request frames in 524-byte packets, and the
// fault knobs. Runs in a private network namespace (pelmar-netns-run).
#include "sim/virtual_bootloader/virtual_network.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/sim/net_sockets.h"
#include "tests/sim/virtual_bootloader/frames.h"
#include "tests/support/private_network_guard.h"

namespace pelmar::sim {
namespace {

using test::Bytes;
using test::milliseconds;
using Clock = std::chrono::steady_clock;

// The host's UDP end is made on this port, and management replies are received on it.
constexpr std::uint16_t kHostPort = 10000;
// Every management broadcast goes to this port.
constexpr std::uint16_t kDevicePort = 20000;
// TCP port of the host listener; ConnectBack encodes it low byte first as 0x11, 0x27, since 0x27 ×
// 256 + 0x11 = 10001.
constexpr std::uint16_t kListenPort = 10001;
// Used only as the target of discovery requests, which devices answer whatever address the header
// holds.
constexpr HardwareAddress kNobody = {0, 0, 0, 0, 0, 0};
constexpr Ipv4Address kLoopback = {127, 0, 0, 1};

// A broadcast request: 0x57 0xAB, two zero bytes, the target's hardware
// address, the payload length, the payload.
Bytes Datagram(const HardwareAddress& target, const Bytes& payload) {
  Bytes d = {0x57, 0xAB, 0x00, 0x00};
  d.insert(d.end(), target.begin(), target.end());
  // The length counts the whole payload, low byte first, so the header is 12 bytes and the payload
  // starts at 12, the layout Parse and HeaderAddress read; a 9-byte ConnectBack payload gives 0x09
  // 0x00.
  d.push_back(static_cast<std::uint8_t>(payload.size()));
  d.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// The chip bytes do not select devices: in the first test, devices with other series and type
// codes answer this same payload.
Bytes Discovery(std::string_view signature = kIdentifySignature) {
  Bytes p = {0xB3, 0x00, 0x00, 0x3F, 0x14};  // code, length left 0, chip type, series code
  p.insert(p.end(), signature.begin(), signature.end());
  return p;
}
// Fifteen bytes: code, a length of 12 that counts the bytes after the code and length field, the
// address, then two four-byte fields the second test reads back as param_a and param_b.
Bytes Assign(const Ipv4Address& address) {
  Bytes p = {0xB4, 12, 0};
  p.insert(p.end(), address.begin(), address.end());
  p.insert(p.end(), {255, 255, 255, 0, 127, 0, 0, 254});
  return p;
}
// Its length of 1 covers only the mode byte; Connect sends mode 1 before each connect-back, which
// a device refuses without one.
Bytes Mode(std::uint8_t mode) { return {0xB2, 1, 0, mode}; }
// The six bytes after the code and length are the port, low byte first (0x2711 = 10001 =
// kListenPort), then the IPv4 address to call.
Bytes ConnectBack() { return {0xB1, 6, 0, 0x11, 0x27, 127, 0, 0, 1}; }  // port 10001, 127.0.0.1

// A TCP packet from the host: 524 bytes, sequence number at 4, payload at 12.
Bytes HostPacket(std::uint32_t sequence, const Bytes& frame) {
  // Every host packet is exactly 524 bytes, zero-padded, so the frame must fit in the 512 bytes
  // after the 12-byte header.
  Bytes p(524, 0x00);
  p[0] = 0x57;
  p[1] = 0xAB;
  // The device echoes this number in the field of its reply, which the tests compare with
  // `sequence`.
  for (std::size_t i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  p[10] = static_cast<std::uint8_t>(frame.size());
  p[11] = static_cast<std::uint8_t>(frame.size() >> 8);
  std::copy(frame.begin(), frame.end(), p.begin() + 12);
  return p;
}

// Used for UDP replies and TCP packets alike, since both carry the same 12-byte header.
struct DevicePacket {
  Bytes head;  // bytes 0..3: magic and the zero field
  std::uint32_t field = 0;  // bytes 4..7
  Bytes payload;
};

// A packet under 12 bytes, such as an empty read or a missing reply turned into Bytes{}, gives all
// parts empty, so the comparisons that follow fail instead of reading past the end.
DevicePacket Parse(const Bytes& packet) {
  DevicePacket p;
  if (packet.size() < 12) return p;
  p.head.assign(packet.begin(), packet.begin() + 4);
  p.field = static_cast<std::uint32_t>(packet[4] | packet[5] << 8 | packet[6] << 16 | packet[7] << 24);
  const std::size_t n = static_cast<std::size_t>(packet[10] | packet[11] << 8);
  // The payload is cut to what arrived: a length field of 20 in a 26-byte packet gives the 14
  // bytes from 12 on.
  p.payload.assign(packet.begin() + 12, packet.begin() + 12 + static_cast<long>(std::min(n, packet.size() - 12)));
  return p;
}

// Head of every correct device reply; the wrong_magic knobs swap its first two bytes and
// nonzero_zero_field sets byte 2 to 1.
const Bytes kReplyHead = {0x55, 0xAA, 0x00, 0x00};
// Management reply payload: the request's code, a length of 2, the status (0 when taken, 1 when
// refused in these tests) and a zero byte.
Bytes Status(std::uint8_t code, std::uint8_t status) { return {code, 0x02, 0x00, status, 0x00}; }

class VirtualNetworkTest : public testing::Test {
 protected:
  // The 30 ms discovery gap is what the first test's 29 ms spacing check relies on, with 1 ms of
  // slack.
  void SetUp() override {
    PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    host.emplace(kHostPort);
    ASSERT_TRUE(host->Ok());
    net.SetDiscoveryGap(milliseconds(30));
  }
  // The network is stopped before the socket is closed; an older connection a test keeps elsewhere
  // is closed by that test.
  void TearDown() override {
    net.Stop();
    if (connection >= 0) close(connection);
  }
  // Devices get hardware addresses 02:00:5E:10:00:<last>; the returned index is what AddressOf,
  // Settings and the other queries take.
  int Add(std::uint8_t last, std::uint8_t series = 0x14, std::uint8_t type = 0x3F) {
    return net.AddDevice({0x02, 0x00, 0x5E, 0x10, 0x00, last}, VirtualChip{series, type, 0x10000, 0x800});
  }
  // A fatal assertion in this helper only leaves the helper; the calling test keeps running.
  void Start() {
    std::string why;
    ASSERT_TRUE(net.Start(&why)) << why;
  }
  // One management request and the reply that comes within 200 ms.
  std::optional<Bytes> Ask(const HardwareAddress& target, const Bytes& payload) {
    EXPECT_TRUE(host->Broadcast(kDevicePort, Datagram(target, payload)));
    return host->Receive(milliseconds(200));
  }
  // Mode request, connect-back, and the connection accepted.
  void Connect(int index) {
    // The listener is made once and kept, so a second Connect in the same test accepts on the same
    // port.
    if (!listener) listener.emplace(kListenPort);
    ASSERT_TRUE(listener->Ok());
    const auto address = net.AddressOf(index);
    // value_or(Bytes{}) turns a missing reply into an empty Parse result, so the assertion fails
    // rather than throwing.
    ASSERT_EQ(Parse(Ask(address, Mode(1)).value_or(Bytes{})).payload, Status(0xB2, 0));
    ASSERT_EQ(Parse(Ask(address, ConnectBack()).value_or(Bytes{})).payload, Status(0xB1, 0));
    // Overwrites connection without closing the earlier socket;
    // ANewConnectBackReplacesTheOldConnection saves it first.
    connection = listener->Accept(milliseconds(2000));
    ASSERT_GE(connection, 0) << "no connection back";
  }
  // One request frame out, `packets` reply packets in.
  std::vector<DevicePacket> Exchange(const Bytes& frame, int packets = 1) {
    // Pre-incremented, so a test's first frame carries 1 and numbering goes on across
    // reconnections.
    EXPECT_TRUE(test::SendAll(connection, HostPacket(++sequence, frame)));
    std::vector<DevicePacket> replies;
    for (int i = 0; i < packets; ++i) {
      // A short or empty read is reported but still parsed, leaving empty parts for the later
      // checks.
      const Bytes packet = test::ReadUpTo(connection, 524, milliseconds(1000));
      EXPECT_EQ(packet.size(), 524u) << "reply packet " << i;
      replies.push_back(Parse(packet));
    }
    return replies;
  }
  Bytes Frame(const Bytes& request) { return Exchange(request).at(0).payload; }

  VirtualNetwork net;
  std::optional<test::UdpEnd> host;
  std::optional<test::TcpListener> listener;
  int connection = -1;
  std::uint32_t sequence = 0;
  const Bytes identify = test::IdentifyRequest(kIdentifySignature);
};

Bytes U32(std::uint32_t v) { return test::U32(v); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Bytes 4 to 9 of a datagram, its hardware address; the datagram must be at least 10 bytes long.
Bytes HeaderAddress(const Bytes& datagram) { return Bytes(datagram.begin() + 4, datagram.begin() + 10); }

TEST_F(VirtualNetworkTest, EveryDeviceAnswersDiscoveryInItsTurn) {
  struct Chip {
    std::uint8_t last, series, type;
  };
  const Chip chips[] = {{0x01, 0x14, 0x3F}, {0x02, 0x13, 0x79}, {0x03, 0x14, 0x40}};
  for (const auto& c : chips) Add(c.last, c.series, c.type);
  Start();
  // The header carries whatever address the host holds; discovery is for everyone.
  ASSERT_TRUE(host->Broadcast(kDevicePort, Datagram({0x02, 0x00, 0x5E, 0x10, 0x00, 0x02}, Discovery())));
  std::vector<Bytes> replies;
  std::vector<std::chrono::nanoseconds> times;
  // Collects replies until 200 ms pass with none, keeping arrival times for the spacing check.
  while (auto d = host->ReceiveStamped(milliseconds(200))) {
    replies.push_back(d->bytes);
    times.push_back(d->arrived);
  }
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& c = chips[i];
    const auto address = net.AddressOf(static_cast<int>(i));
    const Bytes mac(address.begin(), address.end());
    // The 14-byte payload is the code, a length of 11 (14 less the code and two length bytes),
    // three zero bytes, type, series and the six-byte address; type comes before series.
    EXPECT_EQ(replies[i].size(), 12u + 14u);
    EXPECT_EQ(Parse(replies[i]).head, kReplyHead);
    EXPECT_EQ(HeaderAddress(replies[i]), mac);
    EXPECT_EQ(Parse(replies[i]).payload, Cat({{0xB3, 11, 0, 0, 0, 0, c.type, c.series}, mac}));
    // Each device logs the broadcast once, as answered, and replies come in the order devices were
    // added.
    ASSERT_EQ(net.ManagementRequests(static_cast<int>(i)).size(), 1u);
    EXPECT_TRUE(net.ManagementRequests(static_cast<int>(i))[0].answered);
    if (i > 0) {
      EXPECT_GE(times[i] - times[i - 1], milliseconds(29)) << "each device in its turn";
    }
  }

  // A signature the test expects no device to accept: nothing answers, device 0's latest logged
  // request is marked unanswered, and a protocol error is recorded.
  ASSERT_TRUE(host->Broadcast(kDevicePort, Datagram(kNobody, Discovery("TRELVI-ISP-BOOT?"))));
  EXPECT_EQ(host->Receive(milliseconds(200)), std::nullopt) << "no reply without the signature";
  EXPECT_FALSE(net.ManagementRequests(0).back().answered);
  EXPECT_FALSE(net.ProtocolErrors().empty());
}

TEST_F(VirtualNetworkTest, OnlyTheAddressedDeviceTakesAManagementRequest) {
  const int first = Add(0x01);
  const int second = Add(0x02);
  Start();
  const auto a = net.AddressOf(first);
  const auto b = net.AddressOf(second);

  // Only b answers, and its reply header carries b's address; settings are stored for b alone.
  const auto assigned = Ask(b, Assign({192, 168, 1, 77}));
  ASSERT_TRUE(assigned.has_value());
  EXPECT_EQ(HeaderAddress(*assigned), Bytes(b.begin(), b.end()));
  EXPECT_EQ(Parse(*assigned).payload, Status(0xB4, 0));
  EXPECT_EQ(host->Receive(milliseconds(100)), std::nullopt) << "one reply only";
  ASSERT_TRUE(net.Settings(second).has_value());
  EXPECT_EQ(net.Settings(second)->address, (Ipv4Address{192, 168, 1, 77}));
  EXPECT_EQ(net.Settings(second)->param_a, (Ipv4Address{255, 255, 255, 0}));
  EXPECT_EQ(net.Settings(second)->param_b, (Ipv4Address{127, 0, 0, 254}));
  EXPECT_FALSE(net.Settings(first).has_value());

  // Refused with status 1 and not logged as a connect-back, since device a had no mode request
  // before it.
  EXPECT_EQ(Parse(Ask(a, ConnectBack()).value_or(Bytes{})).payload, Status(0xB1, 1))
      << "a connect-back without a mode request before it";
  EXPECT_TRUE(net.ConnectBacks(first).empty());
  EXPECT_EQ(Parse(Ask(a, Mode(1)).value_or(Bytes{})).payload, Status(0xB2, 0));
  EXPECT_EQ(net.Modes(first), Bytes{1});
  // A length of 11 with 11 bytes after it is one short of the 12 Assign carries.
  EXPECT_EQ(Parse(Ask(a, {0xB4, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}).value_or(Bytes{})).payload,
            Status(0xB4, 1))
      << "fields one byte short";

  // An address no device holds gets no reply; the request lands in UnclaimedRequests and not in
  // the second device's log, which still holds only the assignment.
  EXPECT_EQ(Ask({0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, Mode(1)), std::nullopt);
  ASSERT_EQ(net.UnclaimedRequests().size(), 1u);
  EXPECT_EQ(net.UnclaimedRequests()[0].payload, Mode(1));
  EXPECT_EQ(net.ManagementRequests(second).size(), 1u);
}

TEST_F(VirtualNetworkTest, ConnectsBackAndAnswersFramesInPacketsKeepingItsState) {
  // Series 0x12 and type 0x56, so the identify reply shows type then series: 0x56, 0x12.
  const int d = Add(0x01, 0x12, 0x56);
  Start();
  Connect(d);
  const auto reply = Exchange(identify);
  EXPECT_EQ(reply[0].head, kReplyHead);
  EXPECT_EQ(reply[0].field, 1u) << "the request's sequence number";
  EXPECT_EQ(reply[0].payload, (Bytes{0xA1, 0x00, 0x02, 0x00, 0x56, 0x12}));
  // Known once the device has answered on its connection.
  EXPECT_TRUE(net.Connected(d));
  ASSERT_EQ(net.ConnectBacks(d).size(), 1u);
  EXPECT_EQ(net.ConnectBacks(d)[0].address, kLoopback);
  EXPECT_EQ(net.ConnectBacks(d)[0].port, kListenPort);
  EXPECT_TRUE(net.ConnectBacks(d)[0].connected);

  // The key is read after the 0xA3 frame with the seed; the 0xAA payload is address 0x40, a zero
  // byte, then the data XORed with that key byte by byte.
  const Bytes seed(40, 0x3C);
  EXPECT_EQ(Frame(test::Request(0xA3, seed)).at(5), 0x00);
  const ScrambleKey key = net.Device(d)->Key();
  EXPECT_EQ(Frame(test::Request(0xA9, Cat({U32(0), U32(1)}))), (Bytes{0xA9, 0, 2, 0, 0, 0}));
  Bytes program = Cat({U32(0x40), {0x00}});
  const Bytes data = {1, 2, 3, 4};
  for (std::size_t i = 0; i < data.size(); ++i) program.push_back(data[i] ^ key[i]);
  EXPECT_EQ(Frame(test::Request(0xAA, program)), (Bytes{0xAA, 0, 2, 0, 0, 0}));

  // The end frame gets no reply; the device closes its connection.
  ASSERT_TRUE(test::SendAll(connection, HostPacket(++sequence, test::Request(0xA2, {0x01}))));
  EXPECT_TRUE(test::PeerClosed(connection, milliseconds(1000)));
  // Lets the device finish the end frame before its state is read.
  ASSERT_TRUE(net.WaitUntilIdle(d, milliseconds(1000)));
  EXPECT_FALSE(net.Connected(d));
  EXPECT_EQ(net.Device(d)->EndValues(), Bytes{0x01});
  const auto packets = net.IspPackets(d);
  // Five packets, identify, 0xA3, 0xA9, 0xAA and 0xA2, carrying sequences 1 to 5 as sent.
  ASSERT_EQ(packets.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(packets[i].sequence, i + 1);
  close(connection);

  Connect(d);  // a later connection finds what the first one left
  // Reading 4 bytes at 0x40 returns them plain, 1 to 4, so the scrambled write was undone and kept
  // across connections; this packet carries sequence 6.
  EXPECT_EQ(Frame(test::Request(0xAB, Cat({U32(0x40), {4, 0}}))), (Bytes{0xAB, 0, 6, 0, 0, 0, 1, 2, 3, 4}));
  const Bytes flash = net.Device(d)->DataFlash();
  EXPECT_EQ(Bytes(flash.begin() + 0x40, flash.begin() + 0x44), data);

  Bytes wrong = HostPacket(++sequence, identify);
  // Byte 1 changed from 0xAB spoils the header.
  wrong[1] = 0xAC;
  ASSERT_TRUE(test::SendAll(connection, wrong));
  EXPECT_TRUE(test::ReadUpTo(connection, 524, milliseconds(200)).empty()) << "a wrong header gets no reply";
  EXPECT_FALSE(net.ProtocolErrors().empty());
}

TEST_F(VirtualNetworkTest, ANewConnectBackReplacesTheOldConnection) {
  const int d = Add(0x01);
  Start();
  Connect(d);
  const int old = connection;
  Connect(d);
  // The second connect-back makes the device close the first socket; the test closes its own end,
  // since TearDown closes only the current one.
  EXPECT_TRUE(test::PeerClosed(old, milliseconds(1000)));
  close(old);
  EXPECT_EQ(Frame(identify), (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14}));
}

TEST_F(VirtualNetworkTest, ReplyPacketKnobs) {
  const int d = Add(0x01);
  Start();
  Connect(d);
  // The 6-byte identify reply that the pieces of each case must join back into.
  const Bytes whole = {0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14};
  struct Case {
    const char* what;
    unsigned split;
    NetDeviceFaults net;
    int packets;
    Bytes head;
  };
  NetDeviceFaults wrong_magic;
  wrong_magic.wrong_magic = true;
  NetDeviceFaults nonzero;
  nonzero.nonzero_zero_field = true;
  const Case cases[] = {
      {"split over two packets", 2, {}, 2, kReplyHead},
      {"five packets, more than a host takes", 5, {}, 5, kReplyHead},
      {"wrong magic", 0, wrong_magic, 1, {0xAA, 0x55, 0x00, 0x00}},
      {"a non-zero zero field", 0, nonzero, 1, {0x55, 0xAA, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fault sets are replaced in each case, so split 0 and an empty NetDeviceFaults undo the
    // previous case's knobs.
    BootloaderFaults split;
    split.split_reply = c.split;
    net.Device(d)->SetFaults(split);
    net.SetFaults(d, c.net);
    Bytes joined;
    for (const auto& packet : Exchange(identify, c.packets)) {
      EXPECT_EQ(packet.head, c.head);
      // Every piece of a split reply carries the sequence number of the one request.
      EXPECT_EQ(packet.field, sequence);
      joined.insert(joined.end(), packet.payload.begin(), packet.payload.end());
    }
    EXPECT_EQ(joined, whole);
    // Waits 50 ms for one more byte to show no extra packet follows.
    EXPECT_TRUE(test::ReadUpTo(connection, 1, milliseconds(50)).empty()) << "nothing more";
  }
}

TEST_F(VirtualNetworkTest, APacketCanArriveInTwoPieces) {
  const int d = Add(0x01);
  Start();
  Connect(d);
  NetDeviceFaults f;
  f.packet_in_two_writes = true;
  f.write_gap_ms = 50;
  net.SetFaults(d, f);
  ASSERT_TRUE(test::SendAll(connection, HostPacket(++sequence, identify)));
  ASSERT_TRUE(test::Readable(connection, milliseconds(1000)));
  // A single recv, not ReadUpTo, so the first write is seen alone: 262 is half of 524, and the 50
  // ms gap keeps the second half apart.
  Bytes first(524);
  const ssize_t n = recv(connection, first.data(), first.size(), 0);
  EXPECT_EQ(n, 262);
  // A failed recv leaves no bytes, and the rest is then read as up to a whole packet.
  first.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const Bytes rest = test::ReadUpTo(connection, 524 - first.size(), milliseconds(1000));
  EXPECT_EQ(Parse(Cat({first, rest})).payload, (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14}));
}

TEST_F(VirtualNetworkTest, ManagementKnobs) {
  const int d = Add(0x01);
  Start();
  const auto address = net.AddressOf(d);
  // Builds a fresh NetDeviceFaults for each step, so every SetFaults clears the knobs the step
  // before set.
  auto with = [](auto set) {
    NetDeviceFaults f;
    set(f);
    return f;
  };

  net.SetFaults(d, with([](auto& f) { f.discovery_series = 0x22; }));
  const auto found = Ask(kNobody, Discovery());
  ASSERT_TRUE(found.has_value());
  // Payload index 7 of a discovery reply is where the series code sits.
  EXPECT_EQ(Parse(*found).payload.at(7), 0x22) << "a foreign series code";

  net.SetFaults(d, with([](auto& f) { f.ignore_request = 0xB3; }));
  EXPECT_EQ(Ask(kNobody, Discovery()), std::nullopt);

  net.SetFaults(d, with([](auto& f) { f.refuse_request = 0xB2; }));
  EXPECT_EQ(Parse(Ask(address, Mode(1)).value_or(Bytes{})).payload, Status(0xB2, 1));
  EXPECT_TRUE(net.Modes(d).empty()) << "a refused mode request is not taken";

  net.SetFaults(d, with([](auto& f) { f.ignore_request = 0xB4; }));
  EXPECT_EQ(Ask(address, Assign({10, 0, 0, 9})), std::nullopt);

  net.SetFaults(d, with([](auto& f) { f.wrong_magic_udp = true; }));
  EXPECT_EQ(Parse(Ask(address, Mode(1)).value_or(Bytes{})).head, (Bytes{0xAA, 0x55, 0x00, 0x00}));

  net.SetFaults(d, with([](auto& f) { f.no_connect_back = true; }));
  // Connect is not used here, so the listener is made by hand; a mode request still has to precede
  // the connect-back.
  listener.emplace(kListenPort);
  EXPECT_EQ(Parse(Ask(address, Mode(1)).value_or(Bytes{})).payload, Status(0xB2, 0));
  EXPECT_EQ(Parse(Ask(address, ConnectBack()).value_or(Bytes{})).payload, Status(0xB1, 0))
      << "taken, but it never connects";
  EXPECT_EQ(listener->Accept(milliseconds(1000)), -1);
  // The connect-back is logged with connected false, since the device never reached the listener.
  ASSERT_EQ(net.ConnectBacks(d).size(), 1u);
  EXPECT_FALSE(net.ConnectBacks(d)[0].connected);
}

TEST_F(VirtualNetworkTest, ADeviceThatVanishesClosesItsConnectionAndAnswersNoMore) {
  const int d = Add(0x01);
  Start();
  NetDeviceFaults f;
  // One frame is answered; the next makes the device vanish.
  f.vanish_after_frames = 1;
  net.SetFaults(d, f);
  Connect(d);
  EXPECT_EQ(Frame(identify), (Bytes{0xA1, 0x00, 0x02, 0x00, 0x3F, 0x14}));
  ASSERT_TRUE(test::SendAll(connection, HostPacket(++sequence, identify)));
  EXPECT_TRUE(test::PeerClosed(connection, milliseconds(1000)));
  ASSERT_TRUE(net.WaitUntilIdle(d, milliseconds(1000)));
  EXPECT_TRUE(net.Gone(d));
  EXPECT_EQ(net.Device(d)->Commands(), Bytes{0xA1}) << "the second request was not carried out";
  // A vanished device answers neither discovery nor requests to its own address.
  EXPECT_EQ(Ask(kNobody, Discovery()), std::nullopt);
  EXPECT_EQ(Ask(net.AddressOf(d), Mode(1)), std::nullopt);

  net.SetFaults(d, {});  // powered again
  EXPECT_FALSE(net.Gone(d));
  EXPECT_EQ(Parse(Ask(net.AddressOf(d), Mode(1)).value_or(Bytes{})).payload, Status(0xB2, 0));
}

}  // namespace
}  // namespace pelmar::sim
