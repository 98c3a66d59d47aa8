// Inside the library state: the chip table and its selection rules, the
// current chip and transfer block size that the options choose, the message
// table and the cut of delivered texts.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "isp/core/chip_table.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/messages.h"
#include "platform/code_page.h"
#include "tests/support/isp_state_reset.h"
#include "trelviisp/isp_api.h"

namespace {

using trelvi::IspState;

// Resetting before each test keeps one test's selected chip, options or block size from affecting
// the next.
class IspCore : public ::testing::Test {
 protected:
  void SetUp() override { trelvi::ResetIspStateForTests(); }
};

// Gets the row index by subtracting the table start from the pointer FindChip returns. A null
// result, meaning no rule matched, becomes nullopt.
std::optional<std::size_t> RowOf(uint8_t series, uint8_t type) {
  const trelvi::ChipDescriptor* chip = trelvi::FindChip(trelvi::SeriesNumber{series}, type);
  if (chip == nullptr) return std::nullopt;
  return static_cast<std::size_t>(chip - IspState().chips.data());
}

// Sets only the interface and the chip; every other option stays zero.
IspOptions Options(uint32_t interface_type, uint8_t series, uint8_t type) {
  IspOptions options{};
  options.InterfaceType = interface_type;
  options.ChipSeries = series;
  options.ChipType = type;
  return options;
}

// The reset state has the full table, row 0 current, Chinese messages, 512-byte blocks, no devices
// and every slot closed.
TEST_F(IspCore, LoadedStateIsChineseWith512ByteBlocksAndTheFirstRowCurrent) {
  const trelvi::IspLibraryState& state = IspState();
  EXPECT_EQ(state.chip_count, trelvi::kChipCount);
  EXPECT_EQ(state.current_chip, &state.chips[0]);
  EXPECT_TRUE(state.chinese);
  EXPECT_EQ(state.transfer_block_size, 512u);
  EXPECT_EQ(state.device_count, 0u);
  for (const trelvi::IspDeviceSlot& slot : state.slots) EXPECT_EQ(slot.Handle, trelvi::kClosedHandle);
}

// Row 44 is reached through series 8 at 0x30 and series 10 at 0x3F. Series 9 type 0x38 picks row
// 51, although 0x37 and 0x39 pick row 48.
TEST_F(IspCore, EveryRowIsSelectedByItsRule) {
  struct Case {
    uint8_t series, type;
    std::size_t row;
  };
  // One or more selections per row, in row order; the series-1 types, the
  // model codes of series 0, 2, 3, 6 and 12, and both ends of every range.
  const Case cases[] = {
      {1, 0x46, 0},  {1, 0x61, 0},  {0, 0x61, 0},  {1, 0x42, 1},  {1, 0x43, 1},  {1, 0x63, 1},
      {6, 0x63, 1},  {1, 0x10, 2},  {1, 0x11, 3},  {1, 0x13, 4},  {1, 0x12, 5},  {1, 0x65, 6},
      {3, 0x65, 6},  {1, 0x66, 7},  {1, 0x67, 8},  {1, 0x68, 9},  {1, 0x69, 10}, {12, 0x69, 10},
      {0, 0x51, 11}, {0, 0x52, 12}, {0, 0x54, 13}, {0, 0x55, 14}, {0, 0x56, 15}, {0, 0x57, 16},
      {0, 0x58, 17}, {0, 0x59, 18}, {2, 0x43, 19}, {2, 0x44, 20}, {2, 0x45, 21}, {2, 0x46, 22},
      {2, 0x47, 23}, {2, 0x48, 24}, {2, 0x49, 25}, {3, 0x70, 26}, {3, 0x71, 27}, {3, 0x72, 28},
      {3, 0x73, 29}, {3, 0x77, 30}, {3, 0x78, 31}, {3, 0x79, 32}, {4, 0x00, 33}, {4, 0xFF, 33},
      {5, 0x00, 34}, {5, 0x99, 34}, {6, 0x81, 35}, {6, 0x82, 36}, {6, 0x83, 37}, {6, 0x84, 38},
      {6, 0x85, 39}, {7, 0x30, 40}, {7, 0x3F, 40}, {7, 0x50, 41}, {7, 0x5F, 41}, {7, 0x70, 42},
      {7, 0x7F, 42}, {16, 0x70, 43}, {16, 0x7F, 43}, {8, 0x30, 44}, {10, 0x3F, 44}, {8, 0x50, 45},
      {8, 0x5F, 45}, {8, 0x70, 46}, {8, 0x7F, 46}, {10, 0x80, 47}, {10, 0x8F, 47}, {9, 0x30, 48},
      {9, 0x37, 48}, {9, 0x39, 48}, {9, 0x3F, 48}, {9, 0x50, 49}, {9, 0x5F, 49}, {9, 0x80, 50},
      {9, 0x83, 50}, {9, 0x38, 51}, {18, 0x50, 52}, {18, 0x5F, 52}, {18, 0x60, 53}, {18, 0x6F, 53},
      {18, 0x70, 54}, {18, 0x7F, 54}, {11, 0x30, 55}, {11, 0x3F, 55}, {12, 0x91, 56}, {12, 0x92, 57},
      {0, 0x90, 58}, {13, 0x50, 59}, {13, 0x5F, 59}, {14, 0x30, 60}, {14, 0x3F, 60}, {15, 0x30, 61},
      {15, 0x3F, 61}, {14, 0x10, 62}, {14, 0x1F, 62}, {14, 0x50, 63}, {14, 0x5F, 63}, {11, 0x20, 64},
      {11, 0x2F, 64}, {11, 0x40, 65}, {11, 0x4F, 65}, {11, 0x50, 66}, {11, 0x5F, 66}, {11, 0x60, 67},
      {11, 0x6F, 67}, {11, 0x70, 68}, {11, 0x7F, 68},
  };
  // Rows are indices from 0. A set as large as kChipCount therefore means no row lacks a
  // selection.
  std::set<std::size_t> reached;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "series " << int{c.series} << " type 0x" << std::hex << int{c.type});
    EXPECT_EQ(RowOf(c.series, c.type), c.row);
    reached.insert(c.row);
  }
  EXPECT_EQ(reached.size(), trelvi::kChipCount);
}

// Mostly types one step past a range end, for example 11/0x1F and 11/0x80 around 0x20 to 0x7F, or
// 14/0x20 between 0x1F and 0x30, plus series with no rule.
TEST_F(IspCore, SelectionOutsideTheRulesFindsNothing) {
  struct Case {
    uint8_t series, type;
  };
  const Case cases[] = {
      {11, 0x1F}, {11, 0x80}, {1, 0x51},  {1, 0x47}, {0, 0x42},  {2, 0x10},  {7, 0x2F},
      {7, 0x40},  {9, 0x84},  {9, 0x4F},  {10, 0x50}, {8, 0x80}, {16, 0x6F}, {15, 0x1E},
      {17, 0x30}, {17, 0x00}, {19, 0x30}, {19, 0x00}, {255, 0x51}, {14, 0x20}, {18, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "series " << int{c.series} << " type 0x" << std::hex << int{c.type});
    EXPECT_EQ(RowOf(c.series, c.type), std::nullopt);
  }
}

TEST_F(IspCore, RowsCarryDistinctShortNamesAndTheirOwnTypeBytes) {
  const trelvi::IspLibraryState& state = IspState();
  std::set<std::string> names;
  for (const trelvi::ChipDescriptor& chip : state.chips) {
    // Every short name is at most nine characters, and distinct names make the set as large as the
    // table.
    EXPECT_LE(std::string(chip.Name).size(), 9u) << chip.Name;
    names.insert(chip.Name);
  }
  EXPECT_EQ(names.size(), trelvi::kChipCount);
  // Selected through 0x61 and 0x38, these rows still identify as 0x46 / 0x80.
  EXPECT_EQ(state.chips[0].ChipType, 0x46);
  // Row 51 is selected by series 9 type 0x38 but carries type 0x80 and series code 0x19.
  EXPECT_EQ(state.chips[51].ChipType, 0x80);
  EXPECT_EQ(state.chips[51].SeriesCode, trelvi::SeriesCode{0x19});
}

TEST_F(IspCore, UnknownChipKeepsThePreviousCurrentChip) {
  IspOptions known = Options(TRELVI_INTERFACE_USB, 0, 0x55);
  ASSERT_EQ(Trelvi_SetIspOption(&known), 1);
  // Series 0 type 0x55 selects row 14.
  EXPECT_EQ(IspState().current_chip, &IspState().chips[14]);
  IspOptions unknown = Options(TRELVI_INTERFACE_SERIAL, 11, 0x1F);
  // An unknown chip returns 0 and keeps the current chip, but the new interface is still stored.
  EXPECT_EQ(Trelvi_SetIspOption(&unknown), 0);
  EXPECT_EQ(IspState().current_chip, &IspState().chips[14]);
  const uint32_t stored_interface = IspState().options.InterfaceType;
  EXPECT_EQ(stored_interface, uint32_t{TRELVI_INTERFACE_SERIAL});
  IspOptions refused = Options(3, 1, 0x63);
  // Interface 3 is refused with 0, and the current chip again stays unchanged.
  EXPECT_EQ(Trelvi_SetIspOption(&refused), 0);
  EXPECT_EQ(IspState().current_chip, &IspState().chips[14]);
}

// USB always uses 64 and the network always 512. Serial uses 64, except series 12 type 0x92, which
// uses 256.
TEST_F(IspCore, TransferBlockSizeFollowsTheInterface) {
  struct Case {
    uint32_t interface_type;
    uint8_t series, type;
    uint32_t block_size;
  };
  const Case cases[] = {
      {TRELVI_INTERFACE_USB, 0, 0x55, 64},      {TRELVI_INTERFACE_SERIAL, 0, 0x55, 64},
      {TRELVI_INTERFACE_NETWORK, 0, 0x55, 512}, {TRELVI_INTERFACE_SERIAL, 12, 0x92, 256},
      {TRELVI_INTERFACE_USB, 12, 0x92, 64},     {TRELVI_INTERFACE_NETWORK, 12, 0x92, 512},
      {TRELVI_INTERFACE_SERIAL, 12, 0x91, 64},  {TRELVI_INTERFACE_SERIAL, 11, 0x1F, 64},
      {TRELVI_INTERFACE_NETWORK, 17, 0x00, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interface " << c.interface_type << " series " << int{c.series});
    IspOptions options = Options(c.interface_type, c.series, c.type);
    Trelvi_SetIspOption(&options);  // an unknown chip sets the size too
    EXPECT_EQ(IspState().transfer_block_size, c.block_size);
  }
  IspOptions refused = Options(3, 12, 0x92);
  EXPECT_EQ(Trelvi_SetIspOption(&refused), 0);
  // The refused call leaves the 512 that the last loop case set.
  EXPECT_EQ(IspState().transfer_block_size, 512u);
}

// The cut never splits a double-byte character. 126 bytes plus a two-byte character would be 128,
// so the character is dropped, while 125 plus 2 is exactly 127 and the character is kept.
TEST(IspMessages, DeliveredTextIsCutAt127BytesOfCodePage936) {
  const std::string ascii200(200, 'a');
  // The literal is UTF-8, three bytes long, so 63 * zhong.size() takes 63 characters, which is 126
  // bytes in code page 936.
  const std::string zhong = "中";  // two bytes in code page 936
  std::string chinese100;
  for (int i = 0; i < 100; ++i) chinese100 += zhong;
  struct Case {
    const char* name;
    std::string text;
    std::string delivered;
  };
  const Case cases[] = {
      {"200 ASCII bytes", ascii200, std::string(127, 'a')},
      {"exactly 127 bytes", std::string(127, 'b'), std::string(127, 'b')},
      {"double byte on 127/128", std::string(126, 'c') + zhong, std::string(126, 'c')},
      {"double byte ends at 127", std::string(125, 'd') + zhong + "e", std::string(125, 'd') + zhong},
      {"all double bytes", chinese100, chinese100.substr(0, 63 * zhong.size())},
      {"odd start then double bytes", "f" + chinese100, "f" + chinese100.substr(0, 63 * zhong.size())},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string delivered = trelvi::DeliveredText(c.text);
    // The expected text is the UTF-8 prefix taken through code page 936 to UTF-16, the same path a
    // delivered text takes.
    EXPECT_EQ(delivered, pelmar::Cp936ToUtf16(pelmar::Utf8ToCp936(c.delivered)));
    // Also checks that each expected prefix fits within kDeliveredBytes in code page 936.
    EXPECT_LE(pelmar::Utf8ToCp936(c.delivered).size(), trelvi::kDeliveredBytes);
  }
}

TEST(IspMessages, FormattedInEitherLanguage) {
  using trelvi::MessageId;
  // The first argument selects Chinese, and the 3 fills the format's conversion.
  EXPECT_EQ(trelvi::FormatMessageText(false, MessageId::InvalidInterfaceSetIspOption, 3),
            u"Invalid interface(3)@SetIspOption");
  EXPECT_EQ(trelvi::FormatMessageText(true, MessageId::InvalidInterfaceSetIspOption, 3),
            u"无效接口(3)@SetIspOption");
  EXPECT_EQ(trelvi::FormatMessageText(true, MessageId::InvalidConfig), u"无效配置");
}

// Later messages join the same table; each pair must take the same printf
// arguments (a text may leave out trailing ones, as some Chinese texts leave
// out the device path: arguments beyond a format's own are never read), and
// every Chinese text must exist in code page 936.
TEST(IspMessages, EveryPairTakesTheSameArgumentsAndFitsTheCodePage) {
  // The conversion letters of a printf format, in order ("%%" included).
  auto conversions = [](const std::string& format) {
    // For each '%', flags, width, precision and length characters are skipped to reach the
    // conversion letter; "%-08lx" gives "x". For "%%" the second '%' is the letter, and the next
    // search starts after it, so it counts once.
    std::string kinds;
    for (std::size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at + 1)) {
      at = format.find_first_not_of("-+ #0123456789.*hlzjt", at + 1);
      // A format that ends right after '%' stops the scan.
      if (at == std::string::npos) break;
      kinds += format[at];
    }
    return kinds;
  };
  const trelvi::MessageText* table = trelvi::MessageTable();
  for (std::size_t i = 0; i < static_cast<std::size_t>(trelvi::MessageId::Count); ++i) {
    SCOPED_TRACE(table[i].english);
    EXPECT_STRNE(table[i].english, "");
    EXPECT_STRNE(table[i].chinese, "");
    const std::string english = conversions(table[i].english);
    const std::string chinese = conversions(table[i].chinese);
    const std::string& shorter = english.size() < chinese.size() ? english : chinese;
    const std::string& longer = english.size() < chinese.size() ? chinese : english;
    // The shorter list must be a prefix of the longer one: "sd" against "s" passes, but "ds"
    // against "sd" fails.
    EXPECT_EQ(longer.substr(0, shorter.size()), shorter);
    const std::string cp936 = pelmar::Utf8ToCp936(table[i].chinese);
    // A Chinese text that survives the round trip through code page 936 unchanged has every one of
    // its characters in that code page.
    EXPECT_EQ(pelmar::Cp936ToUtf8(cp936), table[i].chinese);
  }
}

}  // namespace
