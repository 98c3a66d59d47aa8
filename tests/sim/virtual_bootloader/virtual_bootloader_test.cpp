/*
 * Drives `VirtualBootloader::Handle` directly with hand-built request frames, with no bus or
 * serial line between. Each reply is checked for the command echo, the status byte and the length
 * field before its payload is compared. The tests cover identification, key derivation and
 * exchange, and code-flash erase, program and verify. They also cover config reads and writes, the
 * records the device keeps of what it was sent, and the fault knobs. Each `SetFaults` call
 * replaces the whole knob set, so a knob set earlier does not carry into the next case.
 */
#include "sim/virtual_bootloader/virtual_bootloader.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/sim/virtual_bootloader/frames.h"

namespace pelmar::sim {
namespace {

using test::IdentifyRequest;
using test::Request;
using test::U32;
using Bytes = std::vector<std::uint8_t>;

// The reply's payload after checking echo, status and length field.
Bytes PayloadOf(const BootloaderReply& reply, std::uint8_t command) {
  // A checked reply must not be silent, must echo the command, and must carry 0x00 in byte 1. The
  // 16-bit length in bytes 2 and 3 must equal the bytes that follow.
  EXPECT_FALSE(reply.silent);
  if (reply.frame.size() < 4) {
    ADD_FAILURE() << "reply shorter than its header";
    return {};
  }
  EXPECT_EQ(reply.frame[0], command);
  EXPECT_EQ(reply.frame[1], 0x00);
  const auto length = static_cast<std::size_t>(reply.frame[2] | (reply.frame[3] << 8));
  EXPECT_EQ(reply.frame.size(), 4 + length);
  return Bytes(reply.frame.begin() + 4, reply.frame.end());
}

// Wraps the payload with `Request`, then returns only the checked payload, whose first two bytes
// are the result word.
Bytes Ask(VirtualBootloader& device, std::uint8_t command, Bytes payload) {
  return PayloadOf(device.Handle(Request(command, std::move(payload))), command);
}

const Bytes kOk = {0x00, 0x00};

TEST(VirtualBootloaderIdentify, AnswersItsOwnChipOnlyToOurSignature) {
  VirtualBootloader device({0x13, 0x79, 0x3E800, 0x800});
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
    bool identified;
  };
  // The device answers with its own chip values whatever type and series are asked. A changed or
  // cut signature is answered 0xFD and clears `Identified()`, even after an earlier success.
  const Case cases[] = {
      {"our signature", IdentifyRequest(kIdentifySignature, 0x70, 0x13), {0x79, 0x13}, true},
      {"asked for another chip: still its own", IdentifyRequest(kIdentifySignature, 0x46, 0x10),
       {0x79, 0x13}, true},
      {"one byte changed", IdentifyRequest("TRELVI-ISP-BOOT2"), {0xFD, 0x13}, false},
      {"signature cut short", IdentifyRequest("TRELVI-ISP"), {0xFD, 0x13}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PayloadOf(device.Handle(c.request), 0xA1), c.answer);
    EXPECT_EQ(device.Identified(), c.identified);
  }
}

TEST(VirtualBootloaderKey, BytesComeFromTheSeedPositionsXoredWithTheIdSum) {
  Bytes seed(35);
  // 0x10 + 7i wraps at 256: byte 34 is 0x10 + 238 = 0xFE.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
  const ChipUid uid = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40};
  struct Case {
    std::uint8_t series, type;
    std::uint8_t id_sum;
  };
  // Series 0x11 mixes four ID bytes in, except types 0x55..0x57, which mix all eight.
  const Case cases[] = {{0x11, 0x51, 0x0A}, {0x11, 0x56, 0xAA}, {0x14, 0x3F, 0xAA}, {0x10, 0x42, 0xAA}};
  // With 35 seed bytes (35/7 = 5, 35/5 = 7): positions 20, 7, 5, 30, 15, 21, 25.
  const std::size_t positions[] = {20, 7, 5, 30, 15, 21, 25};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.series) << "/" << int(c.type));
    const ScrambleKey key = VirtualBootloader::DeriveKey(seed, uid, c.series, c.type);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(key[i], seed[positions[i]] ^ c.id_sum) << "key byte " << i;
    }
    // The last key byte is the first plus the type, mod 256.
    EXPECT_EQ(key[7], static_cast<std::uint8_t>(key[0] + c.type));
  }
}

TEST(VirtualBootloaderKey, ExchangeAnswersTheCheckByteTheKnobAsks) {
  VirtualBootloader device({0x14, 0x3F, 0x10000, 0});
  const Bytes seed(48, 0x5C);
  const ScrambleKey key = VirtualBootloader::DeriveKey(seed, device.Uid(), 0x14, 0x3F);
  // The 8-bit sum of the eight key bytes, the check byte the `kSum` mode answers.
  const auto sum = static_cast<std::uint8_t>(std::accumulate(key.begin(), key.end(), 0u));
  const std::pair<KeyCheckReply, std::uint8_t> cases[] = {{KeyCheckReply::kSum, sum},
                                                          {KeyCheckReply::kZero, 0x00},
                                                          {KeyCheckReply::kWrong,
                                                           static_cast<std::uint8_t>(sum + 1)}};
  for (const auto& [mode, check] : cases) {
    BootloaderFaults f;
    f.key_check = mode;
    device.SetFaults(f);
    // The knob changes only the check byte in the reply; the key the device keeps is the same in
    // every mode.
    EXPECT_EQ(Ask(device, 0xA3, seed), (Bytes{check, 0x00}));
    EXPECT_EQ(device.Key(), key);
  }
  EXPECT_EQ(Ask(device, 0xA3, {}), (Bytes{kResultRefused, 0x00})) << "a seed of no bytes";
}

// Scrambles `plain` as the host must: byte i XOR key byte (i mod 8).
Bytes ProgramPayload(std::uint32_t address, const Bytes& plain, const ScrambleKey& key) {
  // Only the payload; `Ask` adds the command and length.
  Bytes p = U32(address);
  p.push_back(0x6E);  // filler: any value
  for (std::size_t i = 0; i < plain.size(); ++i) p.push_back(plain[i] ^ key[i % 8]);
  return p;
}

TEST(VirtualBootloaderFlash, EraseProgramVerifyWithTheExchangedKey) {
  VirtualBootloader device({0x12, 0x44, 0xF000, 0x400});
  const Bytes seed = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 111,
                      122, 133, 144, 155, 166, 177, 188, 199, 211, 222, 233};
  // Byte 1 of the reply payload is the result word's high byte, 0x00 here.
  ASSERT_EQ(Ask(device, 0xA3, seed)[1], 0x00);
  const ScrambleKey key = VirtualBootloader::DeriveKey(seed, device.Uid(), 0x12, 0x44);
  device.SetCodeFlash(0x100, Bytes(16, 0x00));  // old data where the image goes

  // `Erases()` records the count as given. The 16 old zero bytes at 0x100 are 0xFF afterwards,
  // which shows the erase reached them.
  EXPECT_EQ(Ask(device, 0xA4, U32(8)), kOk);
  EXPECT_EQ(device.Erases(), std::vector<std::uint32_t>{8});
  Bytes image(21);
  std::iota(image.begin(), image.end(), std::uint8_t{0x30});
  EXPECT_EQ(Ask(device, 0xA5, ProgramPayload(0x100, image, key)), kOk);
  const Bytes flash = device.CodeFlash();
  EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x100 + 21), image);
  EXPECT_EQ(flash[0xFF], 0xFF);
  EXPECT_EQ(flash[0x100 + 21], 0xFF);

  // 0xA6 compares the unscrambled data with flash. Flipping bit 0 of the last image byte gives
  // `kResultMismatch`.
  EXPECT_EQ(Ask(device, 0xA6, ProgramPayload(0x100, image, key)), kOk);
  Bytes other = image;
  other[20] ^= 0x01;
  EXPECT_EQ(Ask(device, 0xA6, ProgramPayload(0x100, other, key)), (Bytes{kResultMismatch, 0}));
  EXPECT_EQ(Ask(device, 0xA5, ProgramPayload(0x1000, {}, key)), kOk) << "a program request without data";
  // 0xF000 - 4 + 8 runs 4 bytes past the end of code flash.
  EXPECT_EQ(Ask(device, 0xA5, ProgramPayload(0xF000 - 4, Bytes(8, 1), key)),
            (Bytes{kResultOutOfRange, 0}));
  // Two bytes cannot hold the 4-byte address.
  EXPECT_EQ(Ask(device, 0xA5, {0x00, 0x01}), (Bytes{kResultRefused, 0})) << "no address";
}

// Programming writes the bytes given, over what was programmed before too:
// a programming run may write its first bytes twice.
TEST(VirtualBootloaderFlash, ProgrammingWritesTheBytesItIsGiven) {
  VirtualBootloader device({0x11, 0x51, 0x2800, 0x80});
  device.SetCodeFlash(0, Bytes{0xF0, 0x0F});
  ASSERT_EQ(Ask(device, 0xA3, Bytes(30, 0x77))[1], 0x00);
  const ScrambleKey key = device.Key();
  // Old 0xF0 0x0F become exactly 0x3C 0x3C, not an AND of old and new as the data-flash write
  // shows.
  EXPECT_EQ(Ask(device, 0xA5, ProgramPayload(0, {0x3C, 0x3C}, key)), kOk);
  EXPECT_EQ(device.CodeFlash()[0], 0x3C);
  EXPECT_EQ(device.CodeFlash()[1], 0x3C);
  EXPECT_EQ(Ask(device, 0xA4, U32(4)), kOk);  // erasing 4 KB brings 0xFF back
  EXPECT_EQ(device.CodeFlash()[0], 0xFF);
}

TEST(VirtualBootloaderConfig, ReadCarriesTheAskedItemsInBitOrder) {
  VirtualBootloader device({0x11, 0x51, 0x2800, 0x80});
  device.SetConfigItem(0x01, {0x11, 0x12, 0x13, 0x14});
  device.SetConfigItem(0x02, {0x21, 0x22, 0x23, 0x24});
  device.SetConfigItem(0x04, {0x41, 0x42, 0x43, 0x44});
  device.SetBootVersion({0x00, 0x02, 0x04, 0x00});
  device.SetUid({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
  // Mask 0x1F asks for items 0x01, 0x02, 0x04, 0x08 and 0x10. The reply echoes the mask as two
  // bytes, then each item in bit order: three config words, the boot version, then the 8-byte UID.
  // Mask 0x0A gives items 0x02 and 0x08 only.
  EXPECT_EQ(Ask(device, 0xA7, {0x1F, 0x00}),
            (Bytes{0x1F, 0x00, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x41, 0x42, 0x43,
                   0x44, 0x00, 0x02, 0x04, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
  EXPECT_EQ(Ask(device, 0xA7, {0x0A, 0x00}),
            (Bytes{0x0A, 0x00, 0x21, 0x22, 0x23, 0x24, 0x00, 0x02, 0x04, 0x00}));
  BootloaderFaults partial;
  partial.carried_items = 0x05;  // a device that answers only items 0x01 and 0x04
  device.SetFaults(partial);
  // The echoed mask reports what was actually carried, 0x05, not the 0x1F asked.
  EXPECT_EQ(Ask(device, 0xA7, {0x1F, 0x00}),
            (Bytes{0x05, 0x00, 0x11, 0x12, 0x13, 0x14, 0x41, 0x42, 0x43, 0x44}));
}

TEST(VirtualBootloaderConfig, WriteSetsTheGivenItemsAndProtectionFollows) {
  VirtualBootloader device({0x17, 0x30, 0x48000, 0});
  EXPECT_FALSE(device.ReadProtected());
  EXPECT_FALSE(device.WriteProtected());
  // Items 0x01 and 0x04 only: read protection on, one write-protection byte cleared.
  Bytes write = {0x05, 0x00, 0xFF, 0xFF, 0x3B, 0xC4, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(Ask(device, 0xA8, write), kOk);
  EXPECT_EQ(device.ConfigItem(0x01), (ConfigWord{0xFF, 0xFF, 0x3B, 0xC4}));
  EXPECT_EQ(device.ConfigItem(0x02), (ConfigWord{0xFF, 0x00, 0xFF, 0x00})) << "not given: kept";
  EXPECT_EQ(device.ConfigItem(0x04), (ConfigWord{0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_TRUE(device.ReadProtected());
  EXPECT_TRUE(device.WriteProtected());

  // Mask 0x07 needs three 4-byte words, 12 bytes, but only 4 follow.
  EXPECT_EQ(Ask(device, 0xA8, {0x07, 0x00, 1, 2, 3, 4}), (Bytes{kResultRefused, 0}))
      << "three items announced, one given";
  EXPECT_EQ(Ask(device, 0xA8, {0x08, 0x00, 1, 2, 3, 4}), (Bytes{kResultRefused, 0}))
      << "the version is not writable";

  BootloaderFaults stubborn;
  stubborn.ignore_config_writes = true;
  device.SetFaults(stubborn);
  // The write is answered as a success, yet the word stays as before.
  EXPECT_EQ(Ask(device, 0xA8, {0x01, 0x00, 0xA5, 0x5A, 0xFF, 0x00}), kOk);
  EXPECT_EQ(device.ConfigItem(0x01), (ConfigWord{0xFF, 0xFF, 0x3B, 0xC4}));
}

TEST(VirtualBootloaderRecords, EndValuesBaudChangesAndRefusedCommands) {
  VirtualBootloader device({0x18, 0x30, 0x48000, 0x400});
  // `EndValues()` keeps the payload byte of each 0xA2, in order.
  EXPECT_EQ(Ask(device, 0xA2, {0x01}), kOk);
  EXPECT_EQ(Ask(device, 0xA2, {0x00}), kOk);
  EXPECT_EQ(Ask(device, 0xC5, U32(1000000)), kOk);
  EXPECT_EQ(device.EndValues(), (Bytes{0x01, 0x00}));
  EXPECT_EQ(device.BaudChanges(), std::vector<std::uint32_t>{1000000});
  // Unknown commands, and the data-flash and OTP commands without the fields they need.
  for (std::uint8_t refused : Bytes{0xA9, 0xAA, 0xAB, 0xC3, 0xC4, 0x42}) {
    // Four bytes is short for each command. 0xA9 needs address and count, 0xAA address and filler,
    // 0xAB address and 16-bit count, and 0xC3 map, selector and 32 bytes. 0xC4 gets no selector,
    // and 0x42 is unknown.
    const Bytes too_short = refused == 0xC4 ? Bytes{} : Bytes{0, 0, 0, 0};
    EXPECT_EQ(Ask(device, refused, too_short), (Bytes{kResultRefused, 0})) << int(refused);
  }
  // Every handled command is recorded in order, refused ones included.
  EXPECT_EQ(device.Commands(), (Bytes{0xA2, 0xA2, 0xC5, 0xA9, 0xAA, 0xAB, 0xC3, 0xC4, 0x42}));
  // The length field says 5 but one payload byte follows, so the frame gets no reply at all.
  EXPECT_TRUE(device.Handle(Bytes{0xA2, 0x05, 0x00, 0x01}).silent) << "payload shorter than its length";
}

TEST(VirtualBootloaderFaults, KnobsShapeTheReply) {
  const Bytes identify = IdentifyRequest(kIdentifySignature);
  auto with = [](auto set) {
    BootloaderFaults f;
    set(f);
    return f;
  };
  VirtualBootloader device({0x14, 0x3F, 0x10000, 0});

  device.SetFaults(with([](auto& f) { f.silent = true; }));
  // With the device silent, the identify is not carried out either.
  EXPECT_TRUE(device.Handle(identify).silent);
  EXPECT_FALSE(device.Identified()) << "a silent device carries nothing out";

  device.SetFaults(with([](auto& f) { f.wrong_echo = true; }));
  // The echo is 0xA2 instead of the 0xA1 asked.
  EXPECT_EQ(device.Handle(identify).frame[0], 0xA2);

  device.SetFaults(with([](auto& f) {
    f.short_reply = true;
    f.bad_checksum = true;
    f.split_reply = 3;
  }));
  // `Handle` only marks these faults in the reply; the pty test shows them applied on the wire.
  BootloaderReply r = device.Handle(identify);
  EXPECT_TRUE(r.drop_last_byte);
  EXPECT_TRUE(r.bad_checksum);
  EXPECT_EQ(r.pieces, 3u);

  device.SetFaults(with([](auto& f) {
    f.silent = true;
    f.only_command = 0xA7;
  }));
  // `only_command` limits the other knobs to that command.
  EXPECT_FALSE(device.Handle(identify).silent) << "only read-config is hit";
  EXPECT_TRUE(device.Handle(Request(0xA7, {0x1F, 0})).silent);

  device.SetFaults(with([](auto& f) { f.refuse_command = 0xA4; }));
  EXPECT_EQ(Ask(device, 0xA4, U32(8)), (Bytes{kResultRefused, 0}));
  EXPECT_TRUE(device.Erases().empty()) << "a refused erase erases nothing";
  // Other commands are still answered normally.
  EXPECT_EQ(Ask(device, 0xA2, {0}), kOk);

  device.SetFaults(with([](auto& f) { f.need_repower = true; }));
  // Every command, whatever it is, gets the payload 0xFD 0x00 until `Repower()`.
  for (const Bytes& request : {identify, Request(0xA7, {0x1F, 0}), Request(0xA4, U32(8))}) {
    EXPECT_EQ(PayloadOf(device.Handle(request), request[0]), (Bytes{0xFD, 0x00}));
  }
  device.Repower();
  // After `Repower()`, identify works again and answers the chip values swapped.
  EXPECT_EQ(PayloadOf(device.Handle(identify), 0xA1), (Bytes{0x3F, 0x14}));
}

}  // namespace
}  // namespace pelmar::sim
