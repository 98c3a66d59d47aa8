// The configuration computation family by family, its verify-only checks
// with their messages, and the failure value that a word of the same value
// must not be taken for.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "isp/core/config_bits.h"
#include "isp/core/isp_state.h"
#include "tests/support/isp_state_reset.h"
#include "trelviisp/isp_api.h"

namespace {

using trelvi::ConfigItems;
using Word = std::array<uint8_t, 4>;

// One computation: the chip as it reported itself (and the row it was
// selected by), the options, the items read, the items and result expected.
struct ComputeCase {
  const char* name;
  // Series code the chip reported, handed to ComputeItems wrapped in trelvi::SeriesCode.
  uint8_t series;
  uint8_t type;
  // Chip type of the table row the chip was selected by. It is passed to ComputeItems after the
  // reported type, so a case can give a row that differs from the chip's own type.
  uint8_t descriptor_type;
  // Captureless lambda that sets only the options a case needs on a value-initialized IspOptions.
  // "[](IspOptions&) {}" keeps every option at zero.
  void (*options)(IspOptions&);
  // Items as read from the chip. They are copied in before the call, so comparing them with
  // expected shows which bytes ComputeItems rewrites and which it keeps.
  ConfigItems read;
  ConfigItems expected;
  // Word ComputeItems returns. For series 0x10 to 0x16 it matches item04 read as little-endian:
  // {0x00, 0x30} gives 0x3000, and {0x30, 0x00, 0xA3} gives 0xA30030.
  uint32_t value;
};

// All three items zero, used as the read items where a case starts from nothing.
const ConfigItems kBlank = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};

// Item01 bytes 2 and 3 always come out as a byte and its complement, for example 0x3B/0xC4 and
// 0xD8/0x27. In item01 and item02 the pair 0xA5/0x5A is complementary as well.
TEST(ConfigBits, EveryFamilyComputesItsItems) {
  const ComputeCase cases[] = {
      {"0x14 read protect, USER from 0x00", 0x14, 0x3F, 0x32,
       [](IspOptions& o) {
         o.ReadProtect = 1;
         o.CfgSwitchN = 1;
         o.CfgSwitchO = 1;
         // Zero user data gives an item02 of zeros.
         o.UserData[0] = o.UserData[1] = o.UserData[2] = o.UserData[3] = 0;
         // Write protection 0xFF in all four bytes shows up as item04 {0xFF, 0xFF, 0xFF, 0xFF},
         // replacing the read zeros.
         o.WriteProtect[0] = o.WriteProtect[1] = o.WriteProtect[2] = o.WriteProtect[3] = 0xFF;
       },
       {{0xA5, 0x77, 0x00, 0xFF}, {0x11, 0x22, 0x33, 0x44}, {0, 0, 0, 0}},
       {{0xFF, 0x77, 0x3B, 0xC4}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
       0xFFFF},
      {"0x26 type 0x73 memory split 0 is 110 in bits 5-7", 0x26, 0x73, 0x70, [](IspOptions&) {}, kBlank,
       {{0xA5, 0x5A, 0xD8, 0x27}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x26 type 0x71 has no memory split", 0x26, 0x71, 0x70, [](IspOptions& o) { o.CfgSelectHigh = 2; }, kBlank,
       {{0xA5, 0x5A, 0x18, 0xE7}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x19 type 0x34 memory split 2 is 10 in bits 6-7", 0x19, 0x34, 0x34,
       [](IspOptions& o) { o.CfgSelectHigh = 2; }, kBlank,
       {{0xA5, 0x5A, 0x98, 0x67}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x20 type 0x81 memory split 9 is 11", 0x20, 0x81, 0x80,
       [](IspOptions& o) {
         // 9 is out of any small range, yet the expected byte 0xC4 still carries 11 in bits 6 and
         // 7.
         o.CfgSelectHigh = 9;
         o.CfgSwitchK = 1;
         o.CfgSwitchL = 1;
         o.CfgSwitchM = 1;
       },
       kBlank, {{0xA5, 0x5A, 0xC4, 0x3B}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x19 type 0x55: CfgSwitchK sets the whole USER byte", 0x19, 0x55, 0x50,
       [](IspOptions& o) { o.CfgSwitchK = 1; }, kBlank, {{0xA5, 0x5A, 0xF8, 0x07}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       0xFFFF},
      {"0x19 type 0x55 with CfgSwitchK off", 0x19, 0x55, 0x50, [](IspOptions&) {},
       {{0, 0, 0xFF, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0xA5, 0x5A, 0xD8, 0x27}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       0xFFFF},
      {"0x21 type 0x35 writes two write-protection bytes, CfgSelectLow 2 is bit 4", 0x21, 0x35, 0x30,
       [](IspOptions& o) {
         // The read byte 0xFF becomes 0xF0. It is written over rather than kept.
         o.CfgSelectLow = 2;
         o.WriteProtect[0] = 0x11;
         o.WriteProtect[1] = 0x22;
         o.WriteProtect[2] = 0x33;
         o.WriteProtect[3] = 0x44;
       },
       {{0, 0, 0xFF, 0}, {0, 0, 0, 0}, {0xAA, 0xBB, 0xCC, 0xDD}},
       {{0xA5, 0x5A, 0xF0, 0x0F}, {0, 0, 0, 0}, {0x11, 0x22, 0xCC, 0xDD}}, 0xFFFF},
      {"0x23 complements its user data and sets both select bits", 0x23, 0x50, 0x50,
       [](IspOptions& o) {
         // Read protect makes item01 bytes 0 and 1 0xFF and 0x00 here, where series 0x14 keeps
         // byte 1 as read.
         o.ReadProtect = 1;
         o.CfgSelectLow = 3;
         // Each user data byte is followed by its complement in item02: 0x12 gives 0x12, 0xED, and
         // 0x34 gives 0x34, 0xCB.
         o.UserData[0] = 0x12;
         o.UserData[2] = 0x34;
       },
       kBlank, {{0xFF, 0x00, 0x18, 0xE7}, {0x12, 0xED, 0x34, 0xCB}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x23 type 0x56 takes no select bits", 0x23, 0x56, 0x50, [](IspOptions& o) { o.CfgSelectLow = 3; }, kBlank,
       {{0xA5, 0x5A, 0x00, 0xFF}, {0x00, 0xFF, 0x00, 0xFF}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x25 CfgSwitchK sets bit 0x20", 0x25, 0x1E, 0x1E, [](IspOptions& o) { o.CfgSwitchK = 1; }, kBlank,
       {{0xA5, 0x5A, 0x20, 0xDF}, {0x00, 0xFF, 0x00, 0xFF}, {0, 0, 0, 0}}, 0xFFFF},
      {"0x24 type 0x12: CfgSwitchF, CfgSwitchM, select 1, two write-protection bytes", 0x24, 0x12, 0x10,
       [](IspOptions& o) {
         o.CfgSwitchF = 1;
         o.CfgSwitchM = 1;
         o.CfgSelectLow = 1;
         // Only WriteProtect[0] and [1] reach item04. Bytes 2 and 3 stay at the read 0xCC and 0xDD
         // even though WriteProtect[2] is 3.
         o.WriteProtect[0] = 1;
         o.WriteProtect[1] = 2;
         o.WriteProtect[2] = 3;
       },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0xAA, 0xBB, 0xCC, 0xDD}},
       {{0xA5, 0x5A, 0x2C, 0xD3}, {0, 0, 0, 0}, {1, 2, 0xCC, 0xDD}}, 0xFFFF},
      {"0x24 type 0x25 has no rule: items stay", 0x24, 0x25, 0x30, [](IspOptions& o) { o.ReadProtect = 1; },
       {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, 0xFFFF},
      {"0x11 row 0x52: read protect clears 0x8000, only 0x2000 and 0x1000 follow", 0x11, 0x52, 0x52,
       [](IspOptions& o) {
         // Read protect clears the read 0x8000 in item04. Of the four switches, only 0x2000 and
         // 0x1000 appear, giving 0x3000.
         o.ReadProtect = 1;
         o.CfgSwitchA = o.CfgSwitchB = o.CfgSwitchC = o.CfgSwitchD = 1;
         o.CfgWordEnable = 1;
         // The low 16 bits 0xABCD land in item01 bytes 2 and 3 as {0xAB, 0xCD}, behind the
         // complement pair 0x57/0xA8.
         o.CfgWord = 0x0000ABCD;
       },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x00, 0x80, 0x12, 0x34}},
       {{0x57, 0xA8, 0xAB, 0xCD}, {0xFC, 0xFF, 0xFF, 0xFF}, {0x00, 0x30, 0x12, 0x34}}, 0x3000},
      {"0x11 row 0x58: four switch bits, no CfgWord", 0x11, 0x58, 0x58,
       [](IspOptions& o) {
         o.CfgSwitchB = o.CfgSwitchD = o.CfgSwitchG = 1;
         // The switches and mode give item04 {0x00, 0x94}, so the word is 0x9400, with items 01
         // and 02 set to all ones.
         o.CfgMode = 1;
       },
       kBlank, {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x94, 0, 0}}, 0x9400},
      {"0x12 type 0x44: select low direct, masked, 0x200 set", 0x12, 0x44, 0x44,
       [](IspOptions& o) {
         o.ReadProtect = 1;
         o.CfgSwitchC = 1;
         // Select 5 goes straight into bits 0 to 2 of item04 byte 0 (0x05), while 0x9200 comes
         // from the switch and protection bits.
         o.CfgSelectLow = 5;
       },
       {{9, 9, 9, 9}, {9, 9, 9, 9}, {0xF8, 0x0F, 0x77, 0x66}},
       {{0, 0, 0, 0}, {0x03, 0, 0, 0}, {0x05, 0x92, 0x77, 0x66}}, 0x9205},
      {"0x12 type 0x43: select bits 0 and 2, bit 0 of item 0x02 stays set", 0x12, 0x43, 0x43,
       [](IspOptions& o) {
         // Select low 1 and select high 1 give bits 0 and 2. Read 0x07 therefore becomes 0x05,
         // with bit 0 still set.
         o.CfgSelectLow = 1;
         o.CfgSelectHigh = 1;
         o.CfgSwitchG = 1;
         o.CfgMode = 1;
         o.CfgWordEnable = 1;
         o.CfgWord = 0x5566;
       },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x07, 0, 0, 0}}, {{0, 0, 0x55, 0x66}, {0x01, 0, 0, 0}, {0x05, 0, 0, 0}}, 0x5},
      {"0x12 type 0x46: select low plus one, other values 1", 0x12, 0x46, 0x46,
       [](IspOptions& o) { o.CfgSelectLow = 9; }, kBlank, {{0, 0, 0, 0}, {0x03, 0, 0, 0}, {0x01, 0, 0, 0}}, 0x1},
      {"0x11 type 0x57 keeps items 0x01 and 0x02 as read", 0x11, 0x57, 0x57,
       [](IspOptions& o) { o.CfgSelectLow = 2; }, {{1, 2, 3, 4}, {0xF0, 6, 7, 8}, {0, 0, 0, 0}},
       {{1, 2, 3, 4}, {0xF3, 6, 7, 8}, {0x02, 0x02, 0, 0}}, 0x202},
      {"0x12 row outside 0x40..0x4F and 0x55..0x57: no rule", 0x12, 0x44, 0x30,
       [](IspOptions& o) { o.ReadProtect = 1; }, {{1, 2, 3, 4}, {5, 6, 7, 8}, {0x34, 0x12, 0, 0}},
       {{1, 2, 3, 4}, {5, 6, 7, 8}, {0x34, 0x12, 0, 0}}, 0x1234},
      {"0x16 CfgWord behind 0x24, the network module byte in item 0x02", 0x16, 0x81, 0x81,
       [](IspOptions& o) {
         o.CfgSwitchA = o.CfgSwitchH = 1;
         o.CfgWordEnable = 1;
         // CfgWord 0x00332211 follows the byte 0x24 in item01 as little-endian {0x11, 0x22, 0x33}.
         o.CfgWord = 0x00332211;
         o.NetModuleMac[0] = 0xC5;
       },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x00, 0x00, 0xEE, 0xEE}},
       {{0x24, 0x11, 0x22, 0x33}, {0xFC, 0x14, 0x53, 0x03}, {0xB0, 0x00, 0xEE, 0xEE}}, 0xB0},
      {"0x13 type 0x77 does not carry the network module byte; CfgWord all ones is none", 0x13, 0x77, 0x77,
       [](IspOptions& o) {
         o.ReadProtect = 1;
         o.CfgWordEnable = 1;
         // With CfgWordEnable on, a CfgWord of all ones leaves item01 all 0xFF.
         o.CfgWord = 0xFFFFFFFF;
         o.NetModuleMac[0] = 0xC5;
       },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0xFF, 0x00, 0, 0}},
       {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFC, 0xFF, 0xFF, 0xFF}, {0x07, 0x00, 0, 0}}, 0x07},
      {"0x13 type 0x70: 24-bit word", 0x13, 0x70, 0x70,
       [](IspOptions& o) {
         o.CfgSwitchA = o.CfgSwitchO = 1;
         // The three-byte word 0xA30030 fills item04 bytes 0 to 2. Byte 3 keeps the read 0x99.
         o.CfgSwitchG = 1;
       },
       {{1, 2, 3, 4}, {0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x99}},
       {{1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x30, 0x00, 0xA3, 0x99}}, 0xA30030},
      {"0x10 type 0x65", 0x10, 0x65, 0x65,
       [](IspOptions& o) {
         o.CfgSwitchP = 1;
         o.CfgSelectHigh = 1;
         // The word spans all four item04 bytes: {0xC0, 0, 0, 0x60} is 0x600000C0.
         o.CfgMode = 1;
       },
       {{0, 0, 0, 0}, {0x10, 0, 0, 0}, {0x30, 0, 0, 0x80}},
       {{0, 0, 0, 0}, {0x12, 0, 0, 0xED}, {0xC0, 0, 0, 0x60}}, 0x600000C0},
      {"0x10 type 0x69, CfgSelectHigh 3 sets bit 31 and keeps bit 30", 0x10, 0x69, 0x69,
       [](IspOptions& o) {
         o.ReadProtect = 1;
         // The read byte 3 of 0x40 (bit 30) becomes 0xC0 once bit 31 is added.
         o.CfgSelectHigh = 3;
       },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0xB0, 0, 0, 0x40}}, {{0, 0, 0, 0}, {0, 0, 0, 0xFF}, {0x40, 0, 0, 0xC0}},
       0xC0000040},
      {"0x10 type 0x66", 0x10, 0x66, 0x66, [](IspOptions& o) { o.ReadProtect = 1; },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
       {{0, 0, 0, 0}, {0xF2, 0xFF, 0xFF, 0xFF}, {0x4F, 0x02, 0, 0}}, 0x24F},
      {"0x10 type 0x12", 0x10, 0x12, 0x12, [](IspOptions& o) { o.ReadProtect = 1; }, kBlank,
       {{0x5A, 0xA5, 0x5A, 0xA5}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}, 0xFFFFFFFF},
      {"0x10 type 0x42", 0x10, 0x42, 0x42,
       [](IspOptions& o) {
         o.CfgSwitchE = 1;
         o.SerialBootLines = 1;
       },
       kBlank, {{0, 0, 0, 0}, {0xF2, 0xFF, 0xFF, 0xFF}, {0x00, 0xF0, 0xFF, 0x70}}, 0x70FFF000},
  };
  // SCOPED_TRACE attaches the case name to every failure inside the loop.
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Value-initialized options, so any option a case leaves alone is zero.
    IspOptions options{};
    c.options(options);
    ConfigItems items = c.read;
    // ComputeItems rewrites items in place and returns the word. Each item is then compared
    // separately so that a failure names the item.
    EXPECT_EQ(trelvi::ComputeItems(options, trelvi::SeriesCode{c.series}, c.type, c.descriptor_type, items), c.value);
    EXPECT_EQ(items.item01, c.expected.item01);
    EXPECT_EQ(items.item02, c.expected.item02);
    EXPECT_EQ(items.item04, c.expected.item04);
  }
}

// Series 0x12 types other than 0x43, 0x44, 0x45 (and 0x11 types 0x55..0x57):
// bits 0-2 of the word follow the list 0 -> 0, 1 -> 2, ..., 6 -> 7, any
// other value -> 1, for every value CfgSelectLow can hold.
TEST(ConfigBits, Series12SelectLowFollowsItsList) {
  // Indexed by CfgSelectLow; each entry is the expected bits 0 to 2. Select 1 gives 2, select 6
  // gives 7, and select 7 or above gives 1, because only seven entries exist.
  const uint32_t listed[] = {0, 2, 3, 4, 5, 6, 7};
  // Both ends and one inner type of the 0x40 to 0x4F rows. Each is given as both the reported type
  // and the row type.
  for (const uint8_t type : {uint8_t{0x40}, uint8_t{0x46}, uint8_t{0x4F}}) {
    // The counter is unsigned rather than uint8_t, because a uint8_t would wrap to 0 and never
    // exceed 0xFF.
    for (unsigned select = 0; select <= 0xFF; ++select) {
      SCOPED_TRACE(testing::Message() << "type " << std::hex << unsigned{type} << " select " << select);
      IspOptions options{};
      options.CfgSelectLow = static_cast<uint8_t>(select);
      // The read item04 byte 0 has bits 0 to 2 set. An expected 0 therefore proves the bits are
      // cleared, not left as read.
      ConfigItems items = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x07, 0x00, 0, 0}};
      const uint32_t expected = select < std::size(listed) ? listed[select] : 1;
      // Only bits 0 to 2 are compared, both in the returned word and in item04 byte 0, so the two
      // must agree.
      EXPECT_EQ(trelvi::ComputeItems(options, trelvi::SeriesCode{0x12}, type, type, items) & 0x7, expected);
      EXPECT_EQ(items.item04[0] & 0x7, expected);
    }
  }
}

// A function-local static holds the texts delivered through the message callback. Callers clear it
// before each run.
std::vector<std::u16string>& Received() {
  static std::vector<std::u16string> texts;
  return texts;
}
// Matches the callback signature, ignores the kind, and stores a copy of the text as a u16string.
void Record(int32_t /*kind*/, const TrelviChar16* text) { Received().push_back(text); }

// ComputeConfig on slot 0 with the library state set up for one chip.
class ComputeConfig : public ::testing::Test {
 protected:
  // The shared library state is reset and the texts cleared, so a previous test's chip, slots or
  // messages cannot leak in.
  void SetUp() override {
    trelvi::ResetIspStateForTests();
    Received().clear();
  }
  // Resets again afterwards, so later suites start from the loaded state.
  void TearDown() override { trelvi::ResetIspStateForTests(); }

  // series_number and selected_type choose the table row through FindChip, while series and type
  // are what slot 0 reports. Every message is sent to Record.
  static trelvi::ConfigResult Run(uint8_t series_number, uint8_t selected_type, uint8_t series, uint8_t type,
                                  const IspOptions& options, const ConfigItems& read, bool verify_only) {
    trelvi::IspLibraryState& state = trelvi::IspState();
    state.options = options;
    // Language 0 with chinese false yields the English texts that the expected messages are
    // written in.
    state.options.Language = 0;
    state.options.MessageCallback = Record;
    state.chinese = false;
    state.current_chip = trelvi::FindChip(trelvi::SeriesNumber{series_number}, selected_type);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_NE(state.current_chip, nullptr);
    state.device_count = 1;
    state.slots[0].SeriesCode = trelvi::SeriesCode{series};
    state.slots[0].ChipType = type;
    // The read items go into slot 0 before ComputeConfig runs.
    trelvi::StoreItems(state.slots[0], read);
    state.verify_only = verify_only;
    return trelvi::ComputeConfig(state.slots[0]);
  }
};

// Verify-only compares what would be written with what was read, family by
// family; the first difference is reported and the result is the failure.
TEST_F(ComputeConfig, VerifyOnlyReportsTheFirstDifference) {
  struct Case {
    const char* name;
    uint8_t series_number, selected_type, series, type;
    void (*options)(IspOptions&);
    ConfigItems read;
    const char16_t* message;  // nullptr: the items match
  };
  // In each message the values before the colon are computed and those after are read. For
  // example, with read protect, item01 bytes 0 and 2 compute to ff,f8 against the read a5,ff.
  const Case cases[] = {
      {"option bytes equal", 4, 0x3F, 0x14, 0x3F,
       [](IspOptions& o) { o.WriteProtect[0] = o.WriteProtect[1] = o.WriteProtect[2] = o.WriteProtect[3] = 0xFF; },
       {{0xA5, 0x00, 0x38, 0xC7}, {0, 0xFF, 0, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}, nullptr},
      {"protection byte", 4, 0x3F, 0x14, 0x3F, [](IspOptions& o) { o.ReadProtect = 1; },
       {{0xA5, 0x5A, 0xFF, 0x00}, {0, 0, 0, 0}, {0, 0, 0, 0}}, u"The verify bit is error#1! (ff,f8:a5,ff)"},
      {"user data", 4, 0x3F, 0x14, 0x3F, [](IspOptions& o) { o.UserData[2] = 0x42; },
       {{0xA5, 0x5A, 0x38, 0xC7}, {0, 0, 0, 0}, {0, 0, 0, 0}}, u"The verify bit is error#2! (00,42:00,00)"},
      {"all of item 0x04", 4, 0x3F, 0x14, 0x3F,
       [](IspOptions& o) { o.WriteProtect[0] = o.WriteProtect[1] = o.WriteProtect[2] = o.WriteProtect[3] = 0xFF; },
       {{0xA5, 0x5A, 0x38, 0xC7}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFE}},
       u"The verify bit is error#3! (ff,ff,ff,ff:ff,ff,ff,fe)"},
      {"0x21 checks two bytes of item 0x04 only", 11, 0x35, 0x21, 0x35, [](IspOptions&) {},
       {{0xA5, 0x5A, 0x00, 0xFF}, {0, 0, 0, 0}, {0x00, 0x01, 0x77, 0x77}},
       u"The verify bit is error#3! (00,00:00,01)"},
      {"0x21 checks two of the four item 0x04 bytes it writes", 11, 0x45, 0x21, 0x45, [](IspOptions&) {},
       {{0xA5, 0x5A, 0x00, 0xFF}, {0, 0, 0, 0}, {0x00, 0x00, 0x77, 0x77}}, nullptr},
      {"0x11 word", 0, 0x58, 0x11, 0x58, [](IspOptions& o) { o.CfgSwitchA = 1; },
       {{0, 0, 0, 0}, {0xFC, 0, 0, 0}, {0x00, 0x80, 0, 0}}, u"The verify bit is error! (0000a000:00008000)"},
      {"0x11 boot option bits", 0, 0x58, 0x11, 0x58, [](IspOptions& o) { o.CfgSwitchG = 1; },
       {{0, 0, 0, 0}, {0xFC, 0, 0, 0}, {0x00, 0x80, 0, 0}}, u"The config bit is error! (fd:fc)"},
      {"0x12 ignores bit 0 of the word", 2, 0x46, 0x12, 0x46, [](IspOptions& o) { o.CfgSelectLow = 1; },
       {{0, 0, 0, 0}, {0x03, 0, 0, 0}, {0x03, 0x00, 0, 0}}, nullptr},
      {"0x13 type 0x70 word", 3, 0x70, 0x13, 0x70, [](IspOptions&) {},
       {{0, 0, 0, 0}, {0xFE, 0, 0, 0}, {0x00, 0x00, 0xFF, 0}}, u"The verify bit is error! (a30000:ff0000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, so texts are cleared for every case here.
    Received().clear();
    IspOptions options{};
    c.options(options);
    const trelvi::ConfigResult result =
        Run(c.series_number, c.selected_type, c.series, c.type, options, c.read, true);
    // Success holds exactly when no message is expected.
    EXPECT_EQ(result.ok, c.message == nullptr);
    if (c.message == nullptr) {
      EXPECT_TRUE(Received().empty());
    } else {
      EXPECT_EQ(result.value, trelvi::kConfigFailure);
      // Exactly one message is expected, which shows that only the first difference is reported.
      EXPECT_EQ(Received(), std::vector<std::u16string>{c.message});
    }
    // Every case is run with verify-only on, and the slot must still hold the read items.
    EXPECT_EQ(trelvi::ItemsOf(trelvi::IspState().slots[0]), c.read) << "verify-only writes nothing into the slot";
  }
}

// Read item01 {0xA5, 0x5A, 0x00, 0xFF} becomes {0xFF, 0x5A, 0x38, 0xC7}: read protect sets byte 0,
// byte 1 is kept, and the pair is computed. Zero write protection overwrites the read 0xFF bytes
// of item04.
TEST_F(ComputeConfig, NormalModeRewritesTheSlot) {
  IspOptions options{};
  options.ReadProtect = 1;
  const ConfigItems read = {{0xA5, 0x5A, 0x00, 0xFF}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  const trelvi::ConfigResult result = Run(4, 0x3F, 0x14, 0x3F, options, read, false);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, 0xFFFFu);
  EXPECT_EQ(trelvi::IspState().slots[0].CfgItem01, (Word{0xFF, 0x5A, 0x38, 0xC7}));
  EXPECT_EQ(trelvi::IspState().slots[0].CfgItem04, (Word{0, 0, 0, 0}));
}

// A series 0x12 word can come out as 0x1005, the failure value itself: the
// computation still succeeds.
TEST_F(ComputeConfig, AWordEqualToTheFailureValueIsNoFailure) {
  IspOptions options{};
  options.CfgSwitchC = 1;
  options.CfgSelectLow = 4;
  // CfgSwitchC with select 4 on series 0x12 type 0x46 yields a word equal to kConfigFailure.
  const trelvi::ConfigResult result = Run(2, 0x46, 0x12, 0x46, options, kBlank, false);
  // Only ok tells this success apart from a failure, so callers must test ok rather than compare
  // value.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, trelvi::kConfigFailure);
  EXPECT_TRUE(Received().empty());
}

}  // namespace
