/*
 * Exercises the serial port functions against a pseudo-terminal whose other end the fixture writes
 * directly. It covers read and write time-outs, line settings, drain and purge, and opening
 * errors. It also covers control lines, which go either to the modem lines or to an installed
 * RecordingSerialLines.
 */
#include "isp/os/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/recording_serial_lines.h"

namespace trelvi::os {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal pair: the port under test and a peer end that plays the device.
class PtyPair : public testing::Test {
 protected:
  void SetUp() override {
    // grantpt and unlockpt must both succeed before ptsname names an end that OpenSerialPort can
    // open.
    peer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(grantpt(peer), 0);
    ASSERT_EQ(unlockpt(peer), 0);
    int error = 0;
    port = OpenSerialPort(ptsname(peer), error);
    ASSERT_NE(port, kNoSerialHandle) << error;
    // Default line settings are applied first, so every test starts from a known line.
    ASSERT_TRUE(SetSerialLine(port, {}));
  }
  void TearDown() override {
    CloseSerialPort(port);
    close(peer);
  }
  void PeerSends(const Bytes& b) { ASSERT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

  int peer = -1;
  int port = kNoSerialHandle;
};

// The time-outs read as interval, per-byte and constant, with the fifth bounding a whole write.
// With nothing sent, 5 bytes asked at 20 ms a byte plus 10 ms give at least 5 x 20 + 10 = 110 ms.
// A 40 ms gap after two bytes ends a read that could otherwise wait 3000 ms.
TEST_F(PtyPair, ReadsEndByCountTotalOrInterval) {
  struct Case {
    const char* what;
    SerialTimeouts timeouts;
    Bytes sent;           // by the peer before the read
    std::size_t asked;
    std::size_t got;
    int min_ms, max_ms;   // how long the read took
  };
  // Upper limits generous for a busy machine, and still below what waiting
  // for the wrong time-out would take.
  const Case cases[] = {
      {"all there: at once", {1000, 500, 1000, 0, 0}, {1, 2, 3, 4}, 4, 4, 0, 500},
      {"nothing: per byte x count + constant", {10, 20, 10, 0, 0}, {}, 5, 0, 110, 1000},
      {"two then silence: the interval ends it", {40, 0, 3000, 0, 0}, {1, 2}, 6, 2, 40, 1500},
      {"zero time-outs: what is there, now", {0, 0, 0, 0, 0}, {7}, 3, 1, 0, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetSerialTimeouts(port, c.timeouts);
    if (!c.sent.empty()) PeerSends(c.sent);
    // The pause lets the peer's bytes cross the terminal before the clock starts, so the first and
    // last cases find them already waiting.
    std::this_thread::sleep_for(milliseconds(5));
    Bytes buffer(c.asked);
    const auto start = Clock::now();
    EXPECT_EQ(ReadSerial(port, buffer.data(), c.asked), static_cast<long>(c.got));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    // Only the first got bytes are compared, since the rest of the buffer was never filled.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.got)),
              Bytes(c.sent.begin(), c.sent.begin() + static_cast<long>(c.got)));
  }
}

TEST_F(PtyPair, AWriteNobodyReadsEndsAtItsTotal) {
  // Only the total write bound is set. The 4 MiB write fills the terminal's buffer, stalls, and
  // must return after about 100 ms with a partial count.
  SetSerialTimeouts(port, {0, 0, 0, 0, 100});
  const Bytes big(4 << 20, 0x5A);  // far more than the terminal buffers
  const auto start = Clock::now();
  const long sent = WriteSerial(port, big.data(), big.size());
  const auto took = Clock::now() - start;
  EXPECT_GE(sent, 0);
  EXPECT_LT(static_cast<std::size_t>(sent), big.size());
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(1000));
}

TEST_F(PtyPair, LineSettingsTakeAnyRateAndRoundTrip) {
  // A pseudo-terminal keeps rate and stop bits but forces 8 bits without parity.
  const SerialLineSettings cases[] = {
      {57600, 8, SerialParity::kNone, 1},
      {115200, 8, SerialParity::kNone, 1},
      {1000000, 8, SerialParity::kNone, 1},  // a download rate outside the standard list
      {250000, 8, SerialParity::kNone, 2},
  };
  for (const auto& want : cases) {
    SCOPED_TRACE(want.baud);
    // 1000000 and 250000 are not in the standard rate list, yet must read back unchanged.
    ASSERT_TRUE(SetSerialLine(port, want));
    SerialLineSettings got;
    ASSERT_TRUE(GetSerialLine(port, got));
    EXPECT_EQ(got.baud, want.baud);
    EXPECT_EQ(got.data_bits, want.data_bits);
    EXPECT_EQ(got.parity, want.parity);
    EXPECT_EQ(got.stop_bits, want.stop_bits);
  }
  EXPECT_FALSE(SetSerialLine(port, {0}));
}

TEST_F(PtyPair, DrainReturnsOnceTheOutputIsGone) {
  const std::uint8_t b[] = {1, 2, 3};
  ASSERT_EQ(WriteSerial(port, b, 3), 3);
  EXPECT_TRUE(DrainSerial(port, 200));
}

TEST_F(PtyPair, PurgeDropsWhatWasWaiting) {
  PeerSends({1, 2, 3});
  std::this_thread::sleep_for(milliseconds(20));
  // Purging must discard the three bytes already delivered, so the following read with a 50 ms
  // constant time-out gets nothing.
  EXPECT_TRUE(PurgeSerial(port));
  SetSerialTimeouts(port, {0, 0, 50, 0, 0});
  std::uint8_t b = 0;
  EXPECT_EQ(ReadSerial(port, &b, 1), 0);
}

TEST_F(PtyPair, ControlLinesGoToTheInstalledRecorderElseToTheModemLines) {
  // A pseudo-terminal has no modem lines: the real path fails there.
  EXPECT_FALSE(SetSerialControlLine(port, SerialLine::kDtr, true));

  RecordingSerialLines lines;
  InstallSerialControlLines(&lines);
  EXPECT_TRUE(SetSerialControlLine(port, SerialLine::kDtr, false));
  EXPECT_TRUE(SetSerialControlLine(port, SerialLine::kRts, true));
  // From here the recorder lets the next change succeed and fails the one after. The failing
  // change is still recorded, giving five changes for five calls.
  lines.FailAt(1);
  EXPECT_TRUE(SetSerialControlLine(port, SerialLine::kRts, false));
  EXPECT_FALSE(SetSerialControlLine(port, SerialLine::kRts, true));
  EXPECT_TRUE(SetSerialControlLine(port, SerialLine::kRts, false));
  InstallSerialControlLines(nullptr);

  const auto changes = lines.Changes();
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0].handle, port);
  EXPECT_EQ(changes[0].line, SerialLine::kDtr);
  EXPECT_FALSE(changes[0].on);
  EXPECT_EQ(changes[1].line, SerialLine::kRts);
  EXPECT_TRUE(changes[1].on);
  EXPECT_FALSE(SetSerialControlLine(port, SerialLine::kDtr, true)) << "uninstalled";
}

TEST(SerialPortOpen, ReportsTheSystemErrorForWhatIsNoPort) {
  const std::pair<const char*, int> cases[] = {{"/dev/no-such-serial-port", ENOENT},
                                               {"/dev/null", ENOTTY}};
  for (const auto& [path, expected] : cases) {
    int error = 0;
    // The missing path fails at open with ENOENT. /dev/null opens but is no terminal, so the error
    // reported is ENOTTY.
    EXPECT_EQ(OpenSerialPort(path, error), kNoSerialHandle) << path;
    EXPECT_EQ(error, expected) << path;
  }
}

}  // namespace
}  // namespace trelvi::os
