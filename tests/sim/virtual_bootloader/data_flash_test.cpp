// The data flash and OTP area of the virtual bootloader, reached as a host
// reaches them: request frames over the virtual USB bus (and once over the
// pseudo-terminal), checked against what the device keeps.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "isp/os/serial_port.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "tests/sim/virtual_bootloader/frames.h"

namespace pelmar::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Request;
using test::U32;

// Low byte first: 0x013A gives 0x3A 0x01.
Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Joins the parts in the order given.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 0xAA: address, one filler byte, data XORed with the key byte (i mod 8).
Bytes ProgramData(std::uint32_t address, const Bytes& plain, const ScrambleKey& key) {
  // Four address bytes, little-endian, then the filler. The data is scrambled from key byte 0 in
  // every frame, since `i` counts from the start of this chunk, not from the address.
  Bytes p = Cat({U32(address), {0x3D}});
  for (std::size_t i = 0; i < plain.size(); ++i) p.push_back(plain[i] ^ key[i % 8]);
  return Request(0xAA, p);
}

// The reply carries the result word, then `count` bytes from the address.
Bytes ReadData(std::uint32_t address, std::uint16_t count) {
  return Request(0xAB, Cat({U32(address), U16(count)}));
}

// `blocks` counts 1 KB blocks from the address.
Bytes EraseData(std::uint32_t address, std::uint32_t blocks) {
  return Request(0xA9, Cat({U32(address), U32(blocks)}));
}

// 0xC3: the nonzero map (bit j of byte k for data byte 8k + j), selector, 32 bytes.
Bytes WriteOtp(std::uint8_t selector, const OtpBlock& data, std::optional<Bytes> map = {}) {
  if (!map) {
    map = Bytes(4, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Data byte i sets bit i % 8 of map byte i / 8; byte 9 sets bit 1 of map byte 1, which gives
      // 0x02.
      if (data[i] != 0) (*map)[i / 8] = static_cast<std::uint8_t>((*map)[i / 8] | (1u << (i % 8)));
    }
  }
  // Payload of 4 + 1 + 32 = 37 bytes; the 36-byte request in the OTP test is refused for that
  // reason.
  Bytes p = *map;
  p.push_back(selector);
  p.insert(p.end(), data.begin(), data.end());
  return Request(0xC3, p);
}

// Plugs one virtual device into the shared bus per test and opens it by name as a host would.
// `device` lets a test seed and inspect the device's state alongside the frames.
class DataFlashOverUsb : public testing::Test {
 protected:
  void SetUp() override {
    // `Instance()` is one bus for the whole process, so each test resets it before plugging in and
    // again when done.
    bus.Reset();
    // The fourth chip value, 0x800, is the data-flash size that `TheAreaEndsAtItsSize` runs into.
    id = bus.Plug({{0x12, 0x56, 0xF000, 0x800}});
    device = bus.Device(id);
    handle = bus.Open(bus.NameOf(id).c_str());
    // Handles of 0 or below count as a failed open.
    ASSERT_GT(handle, 0);
    bus.SetTimeout(handle, 200, 200);
  }
  void TearDown() override {
    bus.Close(handle);
    bus.Reset();
  }

  // One request out on 0x02, the whole reply frame in on 0x82 (at most 64 bytes).
  Bytes Exchange(const Bytes& request) {
    auto length = static_cast<std::uint32_t>(request.size());
    // The bus call reads `length` as the bytes to send and returns 1 on success.
    EXPECT_EQ(bus.Write(handle, kEndpointOut, request.data(), &length), 1);
    Bytes reply(64);
    std::uint32_t got = static_cast<std::uint32_t>(reply.size());
    // A read returning 0 means no reply; the empty result makes `Ask` report the failure.
    if (bus.Read(handle, kEndpointIn, reply.data(), &got) == 0) return {};
    // `got` now holds the bytes actually received.
    reply.resize(got);
    return reply;
  }
  // The reply's payload (result word first) after checking echo and length.
  Bytes Ask(const Bytes& request) {
    const Bytes reply = Exchange(request);
    // Four bytes are the header: echo, a byte the checks here leave unchecked, then the 16-bit
    // length.
    if (reply.size() < 4) {
      ADD_FAILURE() << "no reply to " << int(request[0]);
      return {};
    }
    EXPECT_EQ(reply[0], request[0]);
    // The little-endian length in bytes 2 and 3 must cover exactly the bytes after the header.
    EXPECT_EQ(reply.size(), 4u + static_cast<std::size_t>(reply[2] | (reply[3] << 8)));
    return Bytes(reply.begin() + 4, reply.end());
  }
  ScrambleKey ExchangeKey() {
    const Bytes seed = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
    // `at(1)` throws on a short reply, which fails the test. Otherwise it is the high byte of the
    // result word, 0x00 on success.
    EXPECT_EQ(Ask(Request(0xA3, seed)).at(1), 0x00);
    // The test derives the key itself from the same seed, UID and chip values used in `SetUp`. Its
    // scrambled writes then match what the device unscrambles.
    return VirtualBootloader::DeriveKey(seed, device->Uid(), 0x12, 0x56);
  }

  VirtualUsbBus& bus = VirtualUsbBus::Instance();
  int id = 0;
  std::shared_ptr<VirtualBootloader> device;
  std::int32_t handle = -1;
  // The result word of a successful command.
  const Bytes ok = {0x00, 0x00};
};

TEST_F(DataFlashOverUsb, EraseWriteInChunksAndReadBackAsTheHostDoes) {
  // Zeros over the whole 0x800 area make erased bytes, which read 0xFF, distinguishable.
  device->SetDataFlash(0, Bytes(0x800, 0x00));  // old contents everywhere
  const ScrambleKey key = ExchangeKey();
  Bytes data(200);
  // 200 bytes counting up: 0x21 to 0xE8.
  std::iota(data.begin(), data.end(), std::uint8_t{0x21});
  const std::uint32_t at = 0x100;

  EXPECT_EQ(Ask(EraseData(at, 1)), ok);
  for (std::size_t offset = 0; offset < data.size(); offset += 56) {  // 56, 56, 56, 32
    // Offsets 0, 56, 112 and 168; the last chunk is 200 - 168 = 32 bytes.
    const std::size_t n = std::min<std::size_t>(56, data.size() - offset);
    EXPECT_EQ(Ask(ProgramData(at + static_cast<std::uint32_t>(offset),
                              Bytes(data.begin() + static_cast<long>(offset),
                                    data.begin() + static_cast<long>(offset + n)),
                              key)),
              ok);
  }
  EXPECT_EQ(Ask(ProgramData(at + 200, {}, key)), ok) << "the closing write carries no data";

  const Bytes flash = device->DataFlash();
  EXPECT_EQ(Bytes(flash.begin() + at, flash.begin() + at + 200), data);
  // The erase covers 0x100 to 0x4FF, so 0xFF and 0x500 keep their zeros.
  EXPECT_EQ(flash[at - 1], 0x00) << "before the erased block: untouched";
  EXPECT_EQ(flash[at + 200], 0xFF) << "erased, not written";
  EXPECT_EQ(flash[at + 1024 - 1], 0xFF);
  EXPECT_EQ(flash[at + 1024], 0x00) << "one 1 KB block from the start address";
  // One record per erase, holding the start address and block count as sent.
  EXPECT_EQ(device->DataErases(), (std::vector<DataErase>{{at, 1}}));
  // The data-less closing write is recorded by its address, 0x100 + 200 = 0x1C8.
  EXPECT_EQ(device->EmptyDataWrites(), (std::vector<std::uint32_t>{at + 200}));

  Bytes read;
  for (std::size_t offset = 0; offset < data.size(); offset += 58) {  // 58, 58, 58, 26
    // Offsets 0, 58, 116 and 174; the last read is 200 - 174 = 26 bytes.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(58, data.size() - offset));
    const Bytes answer = Ask(ReadData(at + static_cast<std::uint32_t>(offset), n));
    // Result word plus exactly the `n` bytes asked.
    ASSERT_EQ(answer.size(), 2u + n);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 2), ok);
    read.insert(read.end(), answer.begin() + 2, answer.end());
  }
  EXPECT_EQ(read, data);
}

TEST_F(DataFlashOverUsb, TheAreaEndsAtItsSize) {
  const ScrambleKey key = ExchangeKey();
  const Bytes out_of_range = {kResultOutOfRange, 0x00};
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
  };
  // Erasing 2 blocks from 0x700 would reach 0xEFF, but it stops at 0x7FF and still succeeds. 0x7F0
  // + 17 = 0x801 is past the end, and 0x7F0 + 16 ends on it. 0x7C7 + 58 = 0x801. An erase payload
  // of four bytes lacks the block count.
  const Case cases[] = {
      {"an erase starting at the end", EraseData(0x800, 1), out_of_range},
      {"an erase running past the end stops there", EraseData(0x700, 2), ok},
      {"a write running past the end", ProgramData(0x7F0, Bytes(17, 0x11), key), out_of_range},
      {"a write up to the end", ProgramData(0x7F0, Bytes(16, 0x11), key), ok},
      {"the closing write at the end", ProgramData(0x800, {}, key), ok},
      {"a read running past the end", ReadData(0x7C7, 58), out_of_range},
      {"a too short erase request", Request(0xA9, U32(0)), {kResultRefused, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.request), c.answer);
  }
  // Only the in-range erase is recorded; the refused and out-of-range ones leave no record.
  EXPECT_EQ(device->DataErases(), (std::vector<DataErase>{{0x700, 2}}));
  // No request grows the area.
  EXPECT_EQ(device->DataFlash().size(), 0x800u);
}

// Flash programming only clears bits: a host that writes without erasing
// first leaves the AND of old and new, which a read-back shows.
TEST_F(DataFlashOverUsb, AWriteWithoutAnEraseShows) {
  // No erase first, so programming meets these old bytes.
  device->SetDataFlash(0, Bytes{0x0F, 0xF0});
  const ScrambleKey key = ExchangeKey();
  EXPECT_EQ(Ask(ProgramData(0, {0xFF, 0x3C}, key)), ok);
  // 0x0F AND 0xFF = 0x0F and 0xF0 AND 0x3C = 0x30, read back after the result word.
  EXPECT_EQ(Ask(ReadData(0, 2)), (Bytes{0x00, 0x00, 0x0F, 0x30}));
}

TEST_F(DataFlashOverUsb, OtpProgramsTheBytesItsMapNamesOnce) {
  OtpBlock data{};
  data[0] = 0x5A;
  data[9] = 0x81;
  data[31] = 0x01;
  // 0x01 0x02 0x00 0x80: bytes 0, 9 and 31.
  EXPECT_EQ(Ask(WriteOtp(0x07, data)), ok);
  EXPECT_EQ(device->Otp(0x07), data);
  EXPECT_EQ(device->Otp(0x08), OtpBlock{}) << "another selector is another block";
  // The read payload is the selector alone; the reply is the result word followed by the 32 block
  // bytes.
  EXPECT_EQ(Ask(Request(0xC4, {0x07})), Cat({ok, Bytes(data.begin(), data.end())}));

  OtpBlock more{};
  more[0] = 0x24;  // over a programmed byte: bits only come in
  more[1] = 0x77;  // left out of the map below: not programmed
  more[2] = 0x10;
  // Map byte 0x05 sets bits 0 and 2, so only bytes 0 and 2 are programmed.
  EXPECT_EQ(Ask(WriteOtp(0x07, more, Bytes{0x05, 0x00, 0x00, 0x00})), ok);
  OtpBlock expected = data;
  // 0x5A OR 0x24 = 0x7E.
  expected[0] = 0x7E;
  expected[2] = 0x10;
  EXPECT_EQ(device->Otp(0x07), expected);
  EXPECT_EQ(Ask(Request(0xC3, Bytes(36, 0))), (Bytes{kResultRefused, 0x00})) << "one byte short";
}

TEST_F(DataFlashOverUsb, ForcedResultWordsAndLongReads) {
  // 0x410 lies past the first 1 KB block, 0x000 to 0x3FF, which the erase below clears.
  device->SetDataFlash(0x410, Bytes{0xC0, 0xDE});  // beyond the block erased below
  // Block 0x02 holds 0x44 in byte 0 and zeros elsewhere.
  device->SetOtp(0x02, OtpBlock{0x44});
  const ScrambleKey key = ExchangeKey();
  BootloaderFaults f;
  f.forced_result_command = kCmdProgramData;  // "power again", 0x00FD
  device->SetFaults(f);
  EXPECT_EQ(Ask(EraseData(0, 1)), ok) << "only the named command is hit";
  EXPECT_EQ(Ask(ProgramData(0, {0x12}, key)), (Bytes{0xFD, 0x00}));
  // The erase ran, but the refused program did not write 0x12.
  EXPECT_EQ(device->DataFlash()[0], 0xFF) << "nothing written";

  f = {};
  f.forced_result_command = kCmdReadOtp;
  f.forced_result = 0x0100;  // first byte 0, second not
  device->SetFaults(f);
  const Bytes otp = Ask(Request(0xC4, {0x02}));
  // 34 bytes: the forced two-byte word, then the 32 data bytes.
  ASSERT_EQ(otp.size(), 34u) << "a read keeps its data behind the word";
  // 0x0100 sent low byte first is 0x00 0x01; 0x44 is the first data byte.
  EXPECT_EQ(Bytes(otp.begin(), otp.begin() + 3), (Bytes{0x00, 0x01, 0x44}));

  f = {};
  f.read_extra_bytes = 3;
  device->SetFaults(f);
  // Three 0xEE bytes follow the two asked, and the length field counts them, since `Ask` checks
  // it.
  EXPECT_EQ(Ask(ReadData(0x410, 2)), (Bytes{0x00, 0x00, 0xC0, 0xDE, 0xEE, 0xEE, 0xEE}));

  f = {};
  f.need_repower = true;  // every command, these too
  device->SetFaults(f);
  EXPECT_EQ(Ask(ReadData(0x410, 2)), (Bytes{0xFD, 0x00}));
  EXPECT_EQ(Ask(Request(0xC4, {0x02})), (Bytes{0xFD, 0x00}));
}

// The same commands through the serial framing on a pseudo-terminal.
TEST(DataFlashOverSerial, WriteAndReadBack) {
  // Data flash is 0x800 bytes here, as on the bus.
  auto device = std::make_shared<VirtualBootloader>(VirtualChip{0x13, 0x79, 0x3E800, 0x800});
  PtyBootloader pty(device);
  ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal";
  int error = 0;
  const int port = trelvi::os::OpenSerialPort(pty.Path(), error);
  ASSERT_NE(port, trelvi::os::kNoSerialHandle) << error;
  ASSERT_TRUE(trelvi::os::SetSerialLine(port, {}));
  trelvi::os::SetSerialTimeouts(port, {20, 20, 100, 50, 10});
  // Sends one frame in the serial wire form and takes whatever a single read of up to 128 bytes
  // returns.
  auto ask = [&](const Bytes& frame) {
    const Bytes wire = test::SerialWire(frame);
    EXPECT_EQ(trelvi::os::WriteSerial(port, wire.data(), wire.size()), static_cast<long>(wire.size()));
    Bytes reply(128);
    const long got = trelvi::os::ReadSerial(port, reply.data(), reply.size());
    // A failed read gives an empty reply.
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return reply;
  };
  // The reply is not checked; the key is taken from the device afterwards instead of derived here.
  ask(Request(0xA3, Bytes(30, 0x42)));
  const ScrambleKey key = device->Key();
  ask(EraseData(0, 1));
  const Bytes reply = ask(ProgramData(0x20, {0xAB, 0xCD, 0xEF}, key));
  // Serial reply framing: 0x55 0xAA, echo 0xAA, status 0x00, length 2, then the result word. It
  // ends with the 8-bit sum 0xAA + 0x02 = 0xAC.
  EXPECT_EQ(reply, (Bytes{0x55, 0xAA, 0xAA, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAC}));
  const Bytes flash = device->DataFlash();
  EXPECT_EQ(Bytes(flash.begin() + 0x20, flash.begin() + 0x23), (Bytes{0xAB, 0xCD, 0xEF}));
  const Bytes read = ask(ReadData(0x20, 3));
  // 2 sync bytes, 4 header bytes, 5 payload bytes (result word plus 3 data) and 1 checksum.
  ASSERT_EQ(read.size(), 2u + 4u + 5u + 1u);
  // The data begins after the 2 sync bytes, 4 header bytes and 2-byte result word, at offset 8.
  EXPECT_EQ(Bytes(read.begin() + 8, read.begin() + 11), (Bytes{0xAB, 0xCD, 0xEF}));
  trelvi::os::CloseSerialPort(port);
}

}  // namespace
}  // namespace pelmar::sim
