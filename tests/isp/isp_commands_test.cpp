// The bootloader commands against virtual bootloaders: identify in both uses,
// configuration read and write, the key and its exchange, scrambled program
// and verify, erase minimums, end and baud.
#include <algorithm>
#include <array>
#include <chrono>
#include <numeric>

#include "isp/core/isp_commands.h"
#include "isp/core/key_exchange.h"
#include "isp_device_fixture.h"

namespace isp_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using pelmar::sim::BootloaderFaults;
using pelmar::sim::KeyCheckReply;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kProgram = 0xA5;
constexpr uint8_t kVerify = 0xA6;
constexpr std::size_t kRequestHeader = 3;

class IspCommands : public IspDeviceTest {};

// Key bytes 0-6 come from seed positions 4·q7, q5, q7, 6·q7, 3·q7, 3·q5 and
// 5·q7 (q7 = L / 7, q5 = L / 5). Lengths on both sides of the steps of q5
// and q7 (34 and 39 are one short of a multiple of 5, 34 and 48 one short of
// a multiple of 7), and seeds of distinct bytes, so a position that is off by
// one place shows.
TEST(IspKey, BytesComeFromTheSeedPositionsOfItsLength) {
  const std::array<uint8_t, 8> uid = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40};
  struct Case {
    std::size_t length;
    std::array<std::size_t, 7> positions;
  } cases[] = {
      {30, {16, 6, 4, 24, 12, 18, 20}},  {34, {16, 6, 4, 24, 12, 18, 20}}, {35, {20, 7, 5, 30, 15, 21, 25}},
      {39, {20, 7, 5, 30, 15, 21, 25}},  {41, {20, 8, 5, 30, 15, 24, 25}}, {48, {24, 9, 6, 36, 18, 27, 30}},
      {49, {28, 9, 7, 42, 21, 27, 35}},  {59, {32, 11, 8, 48, 24, 33, 40}}, {60, {32, 12, 8, 48, 24, 36, 40}},
  };
  struct Chip {
    uint8_t series;
    uint8_t type;
    uint8_t id_sum;
  };
  // Series 0x11 mixes in four ID bytes, the others all eight.
  const Chip chips[] = {{0x11, 0x51, 0x0A}, {0x12, 0x56, 0xAA}, {0x14, 0x3F, 0xAA}};
  for (const Case& c : cases) {
    Bytes seed(c.length);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0x40 + 3 * i);
    for (const Chip& chip : chips) {
      SCOPED_TRACE(testing::Message() << "length " << c.length << ", series " << std::hex << int{chip.series});
      const trelvi::ScrambleKeyBytes key = trelvi::DeriveKey(seed, uid, trelvi::SeriesCode{chip.series}, chip.type);
      for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(key[i], seed[c.positions[i]] ^ chip.id_sum) << "key byte " << i;
      EXPECT_EQ(key[7], static_cast<uint8_t>(key[0] + chip.type));
      // The bootloader derives the same key from the same seed.
      const pelmar::sim::ChipUid chip_uid = uid;
      const pelmar::sim::ScrambleKey device_key =
          pelmar::sim::VirtualBootloader::DeriveKey(seed, chip_uid, chip.series, chip.type);
      EXPECT_TRUE(std::equal(key.begin(), key.end(), device_key.begin()));
    }
  }
}

TEST(IspKey, SeedsAreThirtyToSixtyBytes) {
  for (int i = 0; i < 50; ++i) {
    const Bytes seed = trelvi::MakeSeed();
    EXPECT_GE(seed.size(), trelvi::kShortestSeed);
    EXPECT_LE(seed.size(), trelvi::kLongestSeed);
  }
}

TEST_F(IspCommands, IdentifyRoundTripOverAPseudoTerminal) {
  auto device = OpenSerial(kChip14);
  uint8_t type = 0;
  trelvi::SeriesCode series{};
  ASSERT_TRUE(trelvi::CmdIdentify(Slot(0), type, series));
  EXPECT_EQ(type, 0x3F);
  EXPECT_EQ(series, trelvi::SeriesCode{0x14});
  EXPECT_TRUE(device->Identified()) << "the device took our signature";
  // An operation sends the stored type and series code.
  const auto request = device->Requests().back();
  EXPECT_EQ(request[0], 0xA1);
  EXPECT_EQ(request[3], state().options.ChipType);
  EXPECT_EQ(request[4], 0x14);
  EXPECT_EQ(pty_->BadFrames(), 0u);
}

TEST_F(IspCommands, IdentifyOfEnumerationSendsTheDescriptorsTypeAndSeriesCode) {
  auto device = OpenUsb(kChip17);  // selected type 0x52, descriptor type 0x50
  uint8_t type = 0;
  trelvi::SeriesCode series{};
  ASSERT_TRUE(trelvi::CmdIdentify(Slot(0), type, series, trelvi::IdentifyUse::Enumeration));
  EXPECT_EQ(device->Requests().back()[3], 0x50);
  ASSERT_TRUE(trelvi::CmdIdentify(Slot(0), type, series, trelvi::IdentifyUse::Operation));
  EXPECT_EQ(device->Requests().back()[3], 0x52);
}

TEST_F(IspCommands, UnknownChipAnswerFailsIdentifyWithTheMessageOfItsUse) {
  struct Case {
    trelvi::IdentifyUse use;
    const char16_t* text;
  };
  // A chip that must be powered again answers 0xFD in place of its type.
  BootloaderFaults repower;
  repower.need_repower = true;
  auto device = OpenUsb(kChip14);
  device->SetFaults(repower);
  for (const Case& c : {Case{trelvi::IdentifyUse::Operation, u"Fail to check chip(Error #1)"},
                        Case{trelvi::IdentifyUse::Enumeration, u"Fail to check chip(Err #1)"}}) {
    Messages().clear();
    uint8_t type = 0x11;
    trelvi::SeriesCode series{0x22};
    EXPECT_FALSE(trelvi::CmdIdentify(Slot(0), type, series, c.use));
    EXPECT_EQ(Texts(), std::vector<std::u16string>{c.text});
    EXPECT_EQ(type, 0x11) << "outputs untouched on failure";
  }
}

TEST_F(IspCommands, Series14IdentifyRefusesAnotherVariantSilently) {
  struct Case {
    uint8_t reported_type;
    bool ok;
  };
  // The descriptor of series 0x14 carries type 0x32: bits 0x30 must agree,
  // the others may differ.
  for (const Case& c : {Case{0x3F, true}, Case{0x30, true}, Case{0x12, false}, Case{0x02, false}, Case{0x72, true}}) {
    SCOPED_TRACE(int{c.reported_type});
    bus().Reset();
    Chip chip = kChip14;
    chip.device.type = c.reported_type;
    OpenUsb(chip);
    uint8_t type = 0;
    trelvi::SeriesCode series{};
    EXPECT_EQ(trelvi::CmdIdentify(Slot(0), type, series), c.ok);
    EXPECT_TRUE(Messages().empty());
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

TEST_F(IspCommands, ReadConfigCopiesWhatTheReplyCarries) {
  auto device = OpenUsb(kChip14);
  device->SetConfigItem(0x01, {0xA5, 0x5A, 0x01, 0x02});
  device->SetConfigItem(0x04, {0xF0, 0xF1, 0xF2, 0xF3});
  std::array<uint8_t, 4> item01{}, item02{}, item04{}, item08{};
  std::array<uint8_t, 8> item10{};
  ASSERT_TRUE(trelvi::CmdReadConfig(Slot(0), item01.data(), item02.data(), item04.data(), item08.data(), item10.data()));
  EXPECT_EQ(item01, (std::array<uint8_t, 4>{0xA5, 0x5A, 0x01, 0x02}));
  EXPECT_EQ(item04, (std::array<uint8_t, 4>{0xF0, 0xF1, 0xF2, 0xF3}));
  EXPECT_EQ(item08, device->BootVersion());
  EXPECT_EQ(item10, device->Uid());
  EXPECT_EQ(device->Requests().back(), (Bytes{0xA7, 0x02, 0x00, 0x1F, 0x00}));

  // Only the outputs given are asked for.
  ASSERT_TRUE(trelvi::CmdReadConfig(Slot(0), nullptr, item02.data(), nullptr, nullptr, nullptr));
  EXPECT_EQ(device->Requests().back(), (Bytes{0xA7, 0x02, 0x00, 0x02, 0x00}));

  // A reply that carries two of the five items fills those two only.
  BootloaderFaults partial;
  partial.carried_items = 0x01 | 0x04;
  device->SetFaults(partial);
  device->SetConfigItem(0x01, {0x11, 0x12, 0x13, 0x14});
  device->SetConfigItem(0x04, {0x41, 0x42, 0x43, 0x44});
  item02.fill(0xEE);
  item08.fill(0xEE);
  item10.fill(0xEE);
  const std::size_t transfers_before = bus().Transfers(usb_id_).size();
  ASSERT_TRUE(trelvi::CmdReadConfig(Slot(0), item01.data(), item02.data(), item04.data(), item08.data(), item10.data()));
  // Complete once the reply's own length is in: one request out, one reply
  // in, and no further read left to time out waiting for the items not sent.
  const auto transfers = bus().Transfers(usb_id_);
  ASSERT_EQ(transfers.size(), transfers_before + 2);
  EXPECT_EQ(transfers.back().endpoint, pelmar::sim::kEndpointIn);
  EXPECT_FALSE(transfers.back().bytes.empty());
  EXPECT_EQ(item01, (std::array<uint8_t, 4>{0x11, 0x12, 0x13, 0x14}));
  EXPECT_EQ(item04, (std::array<uint8_t, 4>{0x41, 0x42, 0x43, 0x44}));
  EXPECT_EQ(item02, (std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(item08, (std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(item10, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(IspCommands, UidKeepsFourBytesForSeries11ExceptTypes55To57) {
  struct Case {
    Chip chip;
    bool short_uid;
  };
  for (const Case& c : {Case{kChip1151, true}, Case{kChip1156, false}, Case{kChip1155, false},
                        Case{kChip14, false}}) {
    SCOPED_TRACE(int{c.chip.type});
    bus().Reset();
    auto device = OpenUsb(c.chip);
    device->SetUid({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(trelvi::CmdReadConfigIntoSlot(Slot(0)));
    const std::array<uint8_t, 8> expected =
        c.short_uid ? std::array<uint8_t, 8>{1, 2, 3, 4, 0, 0, 0, 0} : std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(state().slots[0].ChipUid, expected);
    EXPECT_EQ(state().slots[0].BootVersion, device->BootVersion());
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

TEST_F(IspCommands, WriteConfigSendsTheGivenItemsInOrder) {
  auto device = OpenSerial(kChip14);
  const std::array<uint8_t, 4> item01 = {0xA5, 0x5A, 0x00, 0x00};
  const std::array<uint8_t, 4> item04 = {0xFF, 0xFF, 0xFF, 0xFE};
  ASSERT_TRUE(trelvi::CmdWriteConfig(Slot(0), item01.data(), nullptr, item04.data()));
  EXPECT_EQ(device->Requests().back(),
            (Bytes{0xA8, 0x0A, 0x00, 0x05, 0x00, 0xA5, 0x5A, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(device->ConfigItem(0x04), item04);
  BootloaderFaults refuse;
  refuse.refuse_command = 0xA8;
  device->SetFaults(refuse);
  EXPECT_FALSE(trelvi::CmdWriteConfig(Slot(0), item01.data(), nullptr, nullptr));
}

TEST_F(IspCommands, KeyExchangeAcceptsTheKeySumOrZeroAsCheckByte) {
  struct Case {
    KeyCheckReply reply;
    bool ok;
  };
  auto device = OpenUsb(kChip14);
  ASSERT_TRUE(trelvi::CmdReadConfigIntoSlot(Slot(0)));
  for (const Case& c : {Case{KeyCheckReply::kSum, true}, Case{KeyCheckReply::kZero, true},
                        Case{KeyCheckReply::kWrong, false}}) {
    BootloaderFaults faults;
    faults.key_check = c.reply;
    device->SetFaults(faults);
    EXPECT_EQ(trelvi::CmdExchangeKey(Slot(0)), c.ok);
    EXPECT_EQ(state().slots[0].ScrambleKey, device->Key()) << "both sides derived the same key";
    const Bytes seed = device->Requests().back();
    EXPECT_GE(seed.size() - kRequestHeader, trelvi::kShortestSeed);
    EXPECT_LE(seed.size() - kRequestHeader, trelvi::kLongestSeed);
  }
  BootloaderFaults refuse;
  refuse.refuse_command = 0xA3;
  device->SetFaults(refuse);
  EXPECT_FALSE(trelvi::CmdExchangeKey(Slot(0)));
}

TEST_F(IspCommands, KeyExchangeTurnsSeries11Types55To57IntoSeries12) {
  struct Case {
    Chip chip;
    uint8_t series_after;
  };
  for (const Case& c : {Case{kChip1156, 0x12}, Case{kChip1155, 0x12}, Case{kChip1151, 0x11}}) {
    SCOPED_TRACE(int{c.chip.type});
    bus().Reset();
    auto device = OpenUsb(c.chip);
    ASSERT_TRUE(trelvi::CmdReadConfigIntoSlot(Slot(0)));
    // The device sums 8 ID bytes for 0x56 and 4 for 0x51: the check byte
    // matches only if the host did the same.
    EXPECT_TRUE(trelvi::CmdExchangeKey(Slot(0)));
    EXPECT_EQ(state().slots[0].SeriesCode, trelvi::SeriesCode{c.series_after});
    EXPECT_EQ(state().slots[0].ScrambleKey, device->Key());
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

TEST_F(IspCommands, KeyExchangeNeedsTypeAndSeriesCode) {
  auto device = OpenUsb(kChip14);
  state().slots[0].ChipType = 0;
  EXPECT_FALSE(trelvi::CmdExchangeKey(Slot(0)));
  EXPECT_TRUE(device->Requests().empty());
}

TEST_F(IspCommands, ProgramAndVerifyScrambleTheirDataWithTheKey) {
  auto device = OpenUsb(kChip14);
  ASSERT_TRUE(trelvi::CmdReadConfigIntoSlot(Slot(0)));
  ASSERT_TRUE(trelvi::CmdExchangeKey(Slot(0)));
  Bytes data(56);
  std::iota(data.begin(), data.end(), uint8_t{0x30});
  ASSERT_TRUE(trelvi::CmdProgram(Slot(0), 0x100, static_cast<uint32_t>(data.size()), data.data()));

  const Bytes request = device->Requests().back();
  ASSERT_EQ(request.size(), kRequestHeader + 5 + data.size());
  EXPECT_EQ((Bytes(request.begin(), request.begin() + 7)), (Bytes{kProgram, 61, 0, 0x00, 0x01, 0x00, 0x00}));
  const auto key = state().slots[0].ScrambleKey;
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(request[kRequestHeader + 5 + i], data[i] ^ key[i % 8]) << i;
  }
  const Bytes flash = device->CodeFlash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x100));

  EXPECT_TRUE(trelvi::CmdVerify(Slot(0), 0x100, static_cast<uint32_t>(data.size()), data.data()));
  EXPECT_EQ(device->Requests().back()[0], kVerify);
  data[17] ^= 0x01;
  EXPECT_FALSE(trelvi::CmdVerify(Slot(0), 0x100, static_cast<uint32_t>(data.size()), data.data()));

  // An empty program request carries address and filler only.
  EXPECT_TRUE(trelvi::CmdProgram(Slot(0), 0x8000, 0, nullptr));
  EXPECT_EQ(device->Requests().back().size(), kRequestHeader + 5);
  EXPECT_FALSE(trelvi::CmdProgram(Slot(0), 0, trelvi::kMaxProgramChunk + 1, data.data()));
}

TEST_F(IspCommands, VerifyAtAddressZeroWaitsBeforeReading) {
  auto device = OpenUsb(kChip14);
  const Bytes erased(8, 0xFF);  // the key is all zero before an exchange
  constexpr auto kVerifyWait = milliseconds(100);
  auto start = Clock::now();
  EXPECT_TRUE(trelvi::CmdVerify(Slot(0), 0, 8, erased.data()));
  EXPECT_GE(Clock::now() - start, kVerifyWait);

  // At any other address it reads at once: many verifies together take less
  // than the wait would cost them, with room for a busy machine.
  constexpr int kVerifies = 20;
  start = Clock::now();
  for (int i = 0; i < kVerifies; ++i) EXPECT_TRUE(trelvi::CmdVerify(Slot(0), 8, 8, erased.data()));
  EXPECT_LT(Clock::now() - start, kVerifies * kVerifyWait / 2);
}

TEST_F(IspCommands, EraseAsksAtLeastTheFamilysMinimum) {
  struct Case {
    Chip chip;
    uint32_t asked;
    uint32_t sent;
  };
  for (const Case& c : {Case{kChip10, 2, 4}, Case{kChip10, 5, 5}, Case{kChip14, 2, 8}, Case{kChip1151, 7, 8},
                        Case{kChip14, 9, 9}}) {
    SCOPED_TRACE(c.asked);
    bus().Reset();
    auto device = OpenUsb(c.chip);
    EXPECT_TRUE(trelvi::CmdEraseCode(Slot(0), c.asked));
    EXPECT_EQ(device->Erases(), std::vector<uint32_t>{c.sent});
    trelvi::CloseDeviceSlot(Slot(0));
  }
}

TEST_F(IspCommands, EraseWaitsForASlowReplyOverSerial) {
  auto device = OpenSerial(kChip14);
  BootloaderFaults slow;
  slow.reply_delay_ms = 1200;  // several receive attempts at the port's time-outs
  device->SetFaults(slow);
  EXPECT_TRUE(trelvi::CmdEraseCode(Slot(0), 8));
  EXPECT_EQ(device->Erases(), std::vector<uint32_t>{8});
}

TEST_F(IspCommands, EndAndBaudCarryTheirValues) {
  auto device = OpenSerial(kChip17);
  EXPECT_TRUE(trelvi::CmdEnd(Slot(0), 0));
  EXPECT_TRUE(trelvi::CmdEnd(Slot(0), 1));
  EXPECT_EQ(device->EndValues(), (Bytes{0, 1}));
  EXPECT_TRUE(trelvi::CmdSetBaud(Slot(0), 1000000));
  EXPECT_EQ(device->BaudChanges(), std::vector<uint32_t>{1000000});
  BootloaderFaults refuse;
  refuse.refuse_command = 0xC5;
  device->SetFaults(refuse);
  EXPECT_FALSE(trelvi::CmdSetBaud(Slot(0), 9600));
}

// Commands reach a device only through SlotAt, which gives nothing for an
// index at or above the device count or outside the table.
TEST_F(IspCommands, IndexOutsideTheDeviceTableHasNoSlot) {
  auto device = OpenUsb(kChip14);
  const uint32_t outside = state().device_count;
  EXPECT_EQ(trelvi::SlotAt(0), &Slot(0));
  EXPECT_EQ(trelvi::SlotAt(outside), nullptr);
  EXPECT_EQ(trelvi::SlotAt(trelvi::kDeviceSlotCount), nullptr);
  state().device_count = trelvi::kDeviceSlotCount + 1;
  EXPECT_NE(trelvi::SlotAt(trelvi::kDeviceSlotCount - 1), nullptr);
  EXPECT_EQ(trelvi::SlotAt(trelvi::kDeviceSlotCount), nullptr) << "past the table whatever the count";
  EXPECT_TRUE(device->Requests().empty());
}

}  // namespace
}  // namespace isp_test
