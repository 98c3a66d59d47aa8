/*
 * Tests the two serial pieces of the virtual bootloader. The first is the pure splitter that turns
 * a raw byte stream into checked request frames. The second is the pseudo-terminal device that
 * reads those frames and writes replies. The splitter is fed streams directly and checked for the
 * frames it returns, the bad frames it counts and the bytes it keeps. The device tests open the
 * pseudo-terminal as a host opens a serial port and send wire frames built by `SerialWire`. They
 * then check the reply bytes, including the ones the fault knobs alter.
 */
#include "sim/virtual_bootloader/pty_bootloader.h"

#include <gtest/gtest.h>

#include "isp/os/serial_port.h"
#include "sim/virtual_bootloader/serial_framing.h"
#include "tests/sim/virtual_bootloader/frames.h"

namespace pelmar::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::SerialWire;

// `TakeSerialRequests` takes the stream by reference: it returns the complete, checked frames,
// adds each rejected one to `bad`, and leaves in the stream only bytes that may still start a
// frame.
TEST(SerialFraming, TakesCheckedRequestsAndKeepsAnUnfinishedOne) {
  const Bytes end = test::Request(0xA2, {0x01});
  const Bytes baud = test::Request(0xC5, test::U32(115200));
  Bytes broken = SerialWire(end);
  // The checksum one too high, so this frame must be counted bad and dropped.
  broken.back() = static_cast<std::uint8_t>(broken.back() + 1);
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<Bytes> frames;
    unsigned bad;
    std::size_t left;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes wire = SerialWire(baud);
  // Noise before 0x57 0xAB is skipped without counting. A frame lacking only its checksum is kept
  // whole. The declared length 0x0401 is counted bad at once rather than waited for, and scanning
  // goes on to the next frame. Of 0x11 0x57, only the 0x57 stays, since it may begin a sync.
  const Case cases[] = {
      {"noise before the sync", cat({{0x00, 0x57, 0x13}, SerialWire(end)}), {end}, 0, 0},
      {"two in one read", cat({SerialWire(end), wire}), {end, baud}, 0, 0},
      {"checksum off by one, then a good one", cat({broken, wire}), {baud}, 1, 0},
      {"a frame still arriving", Bytes(wire.begin(), wire.end() - 1), {}, 0, wire.size() - 1},
      {"a length no request has", cat({{0x57, 0xAB, 0xA5, 0x01, 0x04}, wire}), {baud}, 1, 0},
      {"a lone first sync byte", {0x11, 0x57}, {}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the call consumes bytes from the vector it is given.
    Bytes stream = c.stream;
    unsigned bad = 0;
    EXPECT_EQ(TakeSerialRequests(stream, bad), c.frames);
    EXPECT_EQ(bad, c.bad);
    EXPECT_EQ(stream.size(), c.left);
  }
}

// One pseudo-terminal device per test, reached only through the host's serial-port calls.
class PtyBootloaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal";
    int error = 0;
    port = trelvi::os::OpenSerialPort(pty.Path(), error);
    ASSERT_NE(port, trelvi::os::kNoSerialHandle) << error;
    ASSERT_TRUE(trelvi::os::SetSerialLine(port, {}));
    // The host's reply time-outs: 10 ms between bytes, 20 ms a byte plus 10 ms.
    trelvi::os::SetSerialTimeouts(port, {10, 20, 10, 50, 10});
  }
  void TearDown() override { trelvi::os::CloseSerialPort(port); }

  // The whole wire frame must go out in one write, or the test stops.
  void Send(const Bytes& frame) {
    const Bytes wire = SerialWire(frame);
    ASSERT_EQ(trelvi::os::WriteSerial(port, wire.data(), wire.size()), static_cast<long>(wire.size()));
  }
  // A single read, so it may return fewer than `n` bytes; a failed read gives an empty vector.
  Bytes ReadUpTo(std::size_t n) {
    Bytes b(n);
    long got = trelvi::os::ReadSerial(port, b.data(), n);
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return b;
  }

  // The chip's first two values come back swapped in the identify reply: 0x18, 0x30 gives payload
  // 0x30 0x18.
  std::shared_ptr<VirtualBootloader> device =
      std::make_shared<VirtualBootloader>(VirtualChip{0x18, 0x30, 0x48000, 0});
  PtyBootloader pty{device};
  int port = trelvi::os::kNoSerialHandle;
  const Bytes identify = test::IdentifyRequest(kIdentifySignature);
  // Reply framing: 0x55 0xAA, echoed command, status 0x00, length 2 little-endian, payload, then
  // the 8-bit sum of echo, length and payload.
  const Bytes reply = {0x55, 0xAA, 0xA1, 0x00, 0x02, 0x00, 0x30, 0x18,
                       static_cast<std::uint8_t>(0xA1 + 0x02 + 0x30 + 0x18)};
};

TEST_F(PtyBootloaderTest, AnswersARequestWithTheReplyFraming) {
  Send(identify);
  EXPECT_EQ(ReadUpTo(32), reply);
  EXPECT_TRUE(device->Identified());
}

TEST_F(PtyBootloaderTest, ARequestWithAWrongChecksumGetsNoReply) {
  Bytes wire = SerialWire(identify);
  // A checksum one too low makes the frame bad.
  wire.back() = static_cast<std::uint8_t>(wire.back() - 1);
  ASSERT_EQ(trelvi::os::WriteSerial(port, wire.data(), wire.size()), static_cast<long>(wire.size()));
  // Longer time-outs, so that an empty read means no reply came rather than a reply that came
  // late.
  trelvi::os::SetSerialTimeouts(port, {0, 0, 150, 0, 100});
  EXPECT_TRUE(ReadUpTo(32).empty());
  // The pseudo-terminal counts the rejected frame and never hands it to the device.
  EXPECT_EQ(pty.BadFrames(), 1u);
  EXPECT_FALSE(device->Identified());
}

TEST_F(PtyBootloaderTest, FaultKnobsReachTheWire) {
  BootloaderFaults f;
  f.bad_checksum = true;
  device->SetFaults(f);
  Send(identify);
  Bytes off = reply;
  off.back() = static_cast<std::uint8_t>(off.back() + 1);
  EXPECT_EQ(ReadUpTo(32), off);

  f = {};
  f.short_reply = true;
  device->SetFaults(f);
  Send(identify);
  // `short_reply` cuts the final checksum byte off the reply.
  EXPECT_EQ(ReadUpTo(32), Bytes(reply.begin(), reply.end() - 1));

  // Pieces further apart than the read interval: each read ends with its piece.
  f = {};
  f.split_reply = 2;
  f.split_gap_ms = 60;
  device->SetFaults(f);
  Send(identify);
  const Bytes first = ReadUpTo(32);
  EXPECT_EQ(first.size(), 4u);
  Bytes whole = first;
  // Up to three more reads gather the rest of the split reply; the loop stops once the whole reply
  // length is reached.
  for (int tries = 0; tries < 3 && whole.size() < reply.size(); ++tries) {
    const Bytes more = ReadUpTo(32);
    whole.insert(whole.end(), more.begin(), more.end());
  }
  EXPECT_EQ(whole, reply);
}

}  // namespace
}  // namespace pelmar::sim
