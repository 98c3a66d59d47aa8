// HEX conversion and image loading: records, line ends, addresses, the
// converter's messages, padding per chip, and files made by outside tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "isp/core/chip_quirks.h"
#include "isp/core/chip_table.h"
#include "isp/core/isp_state.h"
#include "isp/core/user_image.h"
#include "isp/services/intel_hex.h"
#include "tests/support/isp_state_reset.h"

namespace {

namespace fs = std::filesystem;
using trelvi::IspState;
using Bytes = std::vector<std::uint8_t>;

// One message handed to the callback: its kind and a copy of its text, so the text outlives the
// call that delivered it.
struct Delivered {
  std::int32_t kind;
  std::u16string text;
};
// Global because the library takes a plain function pointer with no context argument; SetUp clears
// it, and loops that check messages per case clear it again.
std::vector<Delivered> g_messages;

// Copies the null-terminated text into a u16string, so later tests compare owned strings.
void Capture(std::int32_t kind, const char16_t* text) { g_messages.push_back({kind, text}); }

class IntelHex : public ::testing::Test {
 protected:
  // Resets the library's state before each test, then routes its messages into g_messages and
  // picks English texts, the language the expected strings below are written in.
  void SetUp() override {
    trelvi::ResetIspStateForTests();
    IspState().options.MessageCallback = &Capture;
    IspState().chinese = false;
    g_messages.clear();
  }
};

// One record, checksum made right unless `checksum_error` is added to it.
std::string Record(std::uint8_t type, std::uint16_t offset, const Bytes& data, int checksum_error = 0) {
  // Fields in record order: data count, offset high byte, offset low byte, record type, then the
  // data.
  Bytes fields = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset), type};
  fields.insert(fields.end(), data.begin(), data.end());
  int sum = 0;
  for (std::uint8_t b : fields) sum += b;
  // Two's complement of the low byte of the sum. For kEnd's fields 00 00 00 01 the sum is 1, so
  // the checksum is 0x100 - 1 = 0xFF. A low byte of 0 gives 0x100, which the cast turns into 0.
  // checksum_error is added after, so 1 or -1 spoils the record by exactly one.
  fields.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF) + checksum_error));
  std::string text = ":";
  char pair[3];
  for (std::uint8_t b : fields) {
    // A buffer of 3 holds two upper-case digits and the terminator.
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

const std::string kEnd = ":00000001FF";

// Bytes first, first + 7, first + 14, ... wrapping at 256. Since 7 and 256 share no factor, any
// 256 bytes in a row differ from each other, so a byte landing in the wrong place shows.
// Sequence(16) starts 1, 8, 15.
Bytes Sequence(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i * 7);
  return b;
}

// Puts line_end after every record, the last included; cases that need a record with no line end
// add it by hand.
std::string Lines(const std::vector<std::string>& records, const std::string& line_end = "\r\n") {
  std::string text;
  for (const std::string& r : records) text += r + line_end;
  return text;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What HexToBin gave back: its result (1 success, 0 refusal), the image length it reported, and
// the image buffer.
struct Conversion {
  int result = 0;
  std::uint32_t length = 0;
  Bytes image;
};

// Converts into an image exactly as long as the text, filled with a marker
// first so that bytes the converter should have cleared show up.
Conversion Convert(const std::string& text) {
  Conversion c;
  // Sizing the image to the text length makes the text length the bound on where data may land, as
  // DataLandsAtItsAddressWithinTheTextLength relies on.
  c.image.assign(text.size(), 0xAA);
  c.result = trelvi::HexToBin(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), c.image,
                              c.length, trelvi::ReportHexFault);
  return c;
}

// Expects every captured message to be of kind 1 and returns their texts in order, for comparison
// with a whole expected list.
std::vector<std::u16string> MessageTexts() {
  std::vector<std::u16string> texts;
  for (const Delivered& m : g_messages) {
    EXPECT_EQ(m.kind, 1);
    texts.push_back(m.text);
  }
  return texts;
}

TEST(HexPair, ReadsEitherCaseAndRefusesEverythingElse) {
  struct Case {
    const char* pair;
    std::optional<std::uint8_t> byte;
  };
  // Neighbours of every digit range: '/' ':' '@' 'G' '`' 'g'.
  const Case cases[] = {
      {"00", 0x00}, {"09", 0x09}, {"a5", 0xA5}, {"A5", 0xA5}, {"fF", 0xFF}, {"Ff", 0xFF}, {"90", 0x90},
      {"/0", {}},   {"0:", {}},   {"@0", {}},   {"0G", {}},   {"`0", {}},   {"0g", {}},   {" 1", {}},
      {"1 ", {}},   {"\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    // 0x5C marks "unwritten": a refused pair must leave the output byte as it was.
    std::uint8_t byte = 0x5C;
    EXPECT_EQ(trelvi::HexPairToByte(c.pair[0], c.pair[1], byte), c.byte ? 1 : 0);
    EXPECT_EQ(byte, c.byte.value_or(0x5C));
  }
}

// Every form of line end converts the same records to the same image.
TEST_F(IntelHex, RecordsFollowTheirLineEndWhateverItIs) {
  // 16 bytes at 0x0000 and 5 at 0x0010 join into one 21-byte run with no gap.
  const Bytes a = Sequence(16), b = Sequence(5, 0x80);
  const std::string r1 = Record(0x00, 0x0000, a), r2 = Record(0x00, 0x0010, b);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"CR LF", Lines({r1, r2, kEnd}, "\r\n")},
      {"LF", Lines({r1, r2, kEnd}, "\n")},
      {"CR", Lines({r1, r2, kEnd}, "\r")},
      {"mixed, blank lines", r1 + "\n\r\n" + r2 + "\r\n\r\n" + kEnd + "\n"},
      {"end record without line end", Lines({r1, r2}, "\r\n") + kEnd},
      {"LF, end record without line end", Lines({r1, r2}, "\n") + kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion conv = Convert(c.text);
    EXPECT_EQ(conv.result, 1);
    EXPECT_EQ(conv.length, 21u);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(conv.image.begin(), conv.image.begin() + 21), expected);
    EXPECT_TRUE(g_messages.empty());
  }
}

TEST_F(IntelHex, EdgeCasesGiveTheirResultAndMessage) {
  const Bytes data = Sequence(16);
  const std::string data0 = Record(0x00, 0x0000, data);
  std::string lower = Lines({Record(0x00, 0x0000, {0xAB, 0xCD, 0xEF}), kEnd});
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string bad_data_pair = data0;
  // Position 11 is the first digit of the second data byte (':' at 0, count 1-2, offset 3-6, type
  // 7-8, data from 9); position 2 is the count's second digit; the last character is the
  // checksum's second digit.
  bad_data_pair[11] = 'x';
  std::string bad_count = data0;
  bad_count[2] = 'G';
  std::string bad_checksum_pair = data0;
  bad_checksum_pair[data0.size() - 1] = ' ';

  const std::u16string kChecksum = u"Hex file checksum err@HexToBin.";
  const std::u16string kType = u"Hex file data type err@HexToBin.";
  const std::u16string kLength = u"Hex file length err@HexToBin.";
  const std::u16string kCharacter = u"Hex file character err@HexToBin.";
  const std::u16string kRecordSize = u"Hex file record size err@HexToBin.";

  struct Case {
    const char* name;
    std::string text;
    int result;
    std::uint32_t length;            // image length when the conversion succeeds
    std::optional<std::u16string> message;  // the one message, or none
  };
  // The text must begin with a record: a byte-order mark or a blank line first is refused with no
  // message. Type 04 with 0x0800 puts data at 0x08000000, far past an image only as long as the
  // text, hence the length message. A count of 251 is taken and 252 refused.
  const Case cases[] = {
      {"byte-order mark first", "\xEF\xBB\xBF" + Lines({data0, kEnd}), 0, 0, {}},
      {"blank line first", "\r\n" + Lines({data0, kEnd}), 0, 0, {}},
      {"empty text", "", 0, 0, {}},
      {"a lone colon", ":", 0, 0, {}},
      {"only the end record", Lines({kEnd}), 1, 0, {}},
      {"lower-case digits", lower, 1, 3, {}},
      {"records after the end are not read",
       Lines({data0, kEnd, Record(0x00, 0x0010, data), "garbage", Record(0x07, 0, {}, 1)}), 1, 16, {}},
      {"no end record", Lines({data0, data0}), 0, 0, {}},
      {"record cut short by the end of the text", Lines({data0}) + data0.substr(0, 20), 0, 0, {}},
      {"end record cut short", Lines({data0}) + ":000000", 0, 0, {}},
      {"something other than a line end after a record", data0 + " \r\n" + kEnd, 0, 0, {}},
      {"checksum off by one", Lines({Record(0x00, 0, data, 1), kEnd}), 0, 0, kChecksum},
      {"checksum checked before type", Lines({Record(0x06, 0, data, -1), kEnd}), 0, 0, kChecksum},
      {"type 06", Lines({Record(0x06, 0, {}), kEnd}), 0, 0, kType},
      {"type FF", Lines({Record(0xFF, 0, {1, 2}), kEnd}), 0, 0, kType},
      {"start addresses are skipped",
       Lines({Record(0x03, 0, {0, 0, 1, 2}), Record(0x05, 0, {0, 0, 1, 2}), data0, kEnd}), 1, 16, {}},
      {"type 04 0x0800 puts data at 0x08000000", Lines({Record(0x04, 0, {0x08, 0x00}), data0, kEnd}), 0, 0, kLength},
      {"type 02 0x1000 puts data at 0x10010, past a short text",
       Lines({Record(0x02, 0, {0x10, 0x00}), Record(0x00, 0x0010, data), kEnd}), 0, 0, kLength},
      {"linear plus segment past 4 GiB does not wrap to 0",
       Lines({Record(0x04, 0, {0xFF, 0xFF}), Record(0x02, 0, {0x10, 0x00}), data0, kEnd}), 0, 0, kLength},
      {"address plus count past 4 GiB does not wrap",
       Lines({Record(0x04, 0, {0xFF, 0xFF}), Record(0x00, 0xFFF0, Sequence(32)), kEnd}), 0, 0, kLength},
      {"extended address with three bytes", Lines({Record(0x04, 0, {0, 0, 0}), data0, kEnd}), 0, 0, {}},
      {"extended address with one byte", Lines({Record(0x02, 0, {0}), data0, kEnd}), 0, 0, {}},
      {"start address with two bytes", Lines({Record(0x05, 0, {0, 0}), data0, kEnd}), 0, 0, {}},
      {"non-hex data pair", Lines({bad_data_pair, kEnd}), 0, 0, kCharacter},
      {"non-hex count", Lines({bad_count, kEnd}), 0, 0, kCharacter},
      {"non-hex checksum pair", Lines({bad_checksum_pair, kEnd}), 0, 0, kCharacter},
      {"251 data bytes", Lines({Record(0x00, 0, Sequence(251)), kEnd}), 1, 251, {}},
      {"252 data bytes", Lines({Record(0x00, 0, Sequence(252)), kEnd}), 0, 0, kRecordSize},
      {"255 data bytes", Lines({Record(0x00, 0, Sequence(255)), kEnd}), 0, 0, kRecordSize},
      {"count of 255 running past the text", Lines({":FF000000" + std::string(100, '0')}), 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    Conversion conv = Convert(c.text);
    EXPECT_EQ(conv.result, c.result);
    // Length is compared only on success; on failure its value is left unchecked.
    if (c.result == 1) {
      EXPECT_EQ(conv.length, c.length);
    }
    std::vector<std::u16string> expected;
    if (c.message) expected.push_back(*c.message);
    EXPECT_EQ(MessageTexts(), expected);
  }
}

// The text length bounds where data may land; bytes no record covers are 0.
TEST_F(IntelHex, DataLandsAtItsAddressWithinTheTextLength) {
  const Bytes head = Sequence(16), data = Sequence(16, 0x40);
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::size_t text_length;
    std::optional<std::uint32_t> address;  // none: refused as too long
  };
  // Data may end at most at the text length. 0x1000 + 16 = 4112 fits in 5000 but not 4000. Segment
  // 0x1000 times 16 is 0x10000, plus offset 0x10 gives 0x10010, ending at 0x10020. Linear 0x0001
  // shifted by 16 (0x10000) plus segment 0x0100 times 16 (0x1000) plus 0x10 gives 0x11010.
  const Case cases[] = {
      {"0x1000 in 5000 characters", {Record(0x00, 0x1000, data)}, 5000, 0x1000},
      {"0x1000 in 4000 characters", {Record(0x00, 0x1000, data)}, 4000, {}},
      {"segment 0x1000 + 0x10, text just long enough",
       {Record(0x02, 0, {0x10, 0x00}), Record(0x00, 0x0010, data)},
       0x10010 + 16,
       0x10010},
      {"segment 0x1000 + 0x10, one character short",
       {Record(0x02, 0, {0x10, 0x00}), Record(0x00, 0x0010, data)},
       0x10010 + 15,
       {}},
      {"linear 0x0001 and segment 0x0100 are added",
       {Record(0x04, 0, {0x00, 0x01}), Record(0x02, 0, {0x01, 0x00}), Record(0x00, 0x0010, data)},
       0x12000,
       0x11010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    std::vector<std::string> records = {Record(0x00, 0, head)};
    records.insert(records.end(), c.records.begin(), c.records.end());
    records.push_back(kEnd);
    std::string text = Lines(records);
    // The text may only grow here, so the records themselves are never cut.
    ASSERT_LT(text.size(), c.text_length);
    // The filler follows the end record, so it widens the image without being parsed.
    text.resize(c.text_length, 'z');  // after the end record, never read
    Conversion conv = Convert(text);
    if (!c.address) {
      EXPECT_EQ(conv.result, 0);
      EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{u"Hex file length err@HexToBin."});
      continue;
    }
    ASSERT_EQ(conv.result, 1);
    const std::uint32_t at = *c.address;
    // The reported length ends at the last byte written, not at the text length.
    EXPECT_EQ(conv.length, at + 16);
    EXPECT_EQ(Bytes(conv.image.begin(), conv.image.begin() + 16), head);
    EXPECT_EQ(Bytes(conv.image.begin() + at, conv.image.begin() + at + 16), data);
    // The image was filled with 0xAA, so zeros here show the converter cleared the bytes between
    // the records.
    EXPECT_TRUE(std::all_of(conv.image.begin() + 16, conv.image.begin() + at, [](std::uint8_t b) { return b == 0; }))
        << "gap not cleared";
    // Bytes past the data, up to the image's end, are cleared too.
    EXPECT_TRUE(std::all_of(conv.image.begin() + at + 16, conv.image.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(g_messages.empty());
  }
}

TEST_F(IntelHex, LaterRecordOverwritesEarlierOne) {
  // The first record fills 4-7 with 1 2 3 4; the second writes 9 9 9 at 2-4, replacing byte 4.
  // Bytes 0-1 stay cleared, and the length is 8, the highest end reached.
  Conversion conv = Convert(Lines({Record(0x00, 4, {1, 2, 3, 4}), Record(0x00, 2, {9, 9, 9}), kEnd}));
  ASSERT_EQ(conv.result, 1);
  EXPECT_EQ(conv.length, 8u);
  EXPECT_EQ(Bytes(conv.image.begin(), conv.image.begin() + 8), (Bytes{0, 0, 9, 9, 9, 2, 3, 4}));
}

TEST_F(IntelHex, TextLongerThanTheImageIsRefusedBeforeAnythingIsWritten) {
  const std::string text = Lines({Record(0x00, 0, Sequence(16)), kEnd});
  // One byte shorter than the text: the check against the image size comes first.
  Bytes image(text.size() - 1, 0xAA);
  std::uint32_t length = 77;
  EXPECT_EQ(trelvi::HexToBin(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), image,
                             length, trelvi::ReportHexFault),
            0);
  // Still all marker bytes: nothing was cleared or written. The refusal adds no message.
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xAA; }));
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(IntelHex, MessagesFollowTheLanguage) {
  // Switched after SetUp, so only this test's messages come in Chinese.
  IspState().chinese = true;
  const std::string data0 = Record(0x00, 0, Sequence(4));
  const std::pair<std::string, std::u16string> cases[] = {
      {Lines({Record(0x00, 0, Sequence(4), 1), kEnd}), u"HEX文件校验和有错@HexToBin "},
      {Lines({Record(0x09, 0, {}), kEnd}), u"HEX文件无效标志@HexToBin "},
      {Lines({Record(0x04, 0, {0x00, 0x10}), data0, kEnd}), u"HEX文件长度错误@HexToBin "},
  };
  for (const auto& [text, message] : cases) {
    g_messages.clear();
    EXPECT_EQ(Convert(text).result, 0);
    EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{message});
  }
}

// --- LoadUserImage --------------------------------------------------------

int Load(const Bytes& user_file, std::uint32_t binary_flag, Bytes& image, std::uint32_t& capacity) {
  // The padding byte is read from ImagePaddingByte at each call, so tests set the current chip
  // first; capacity goes in as the limit and comes back as the padded length.
  return trelvi::LoadUserImage(user_file, binary_flag, trelvi::ImagePaddingByte(), image, capacity,
                               trelvi::ReportHexFault);
}

// 13 bytes are padded to 16 with three bytes of the chip's padding value. Series 0x12 types
// 0x40-0x4F and series 0x11 types 0x55-0x57 pad with 0x00; the others listed pad with 0xFF.
TEST_F(IntelHex, ImagesArePaddedToEightBytesWithTheChipsByte) {
  struct Chip {
    std::uint8_t series_number, type;
    std::uint8_t padding;
  };
  // Series number 2 gives series code 0x12, number 0 code 0x11, 1 and 3 give 0x10 and 0x13.
  const Chip chips[] = {
      {2, 0x43, 0x00}, {2, 0x49, 0x00}, {0, 0x55, 0x00}, {0, 0x56, 0x00}, {0, 0x57, 0x00},
      {0, 0x54, 0xFF}, {0, 0x58, 0xFF}, {1, 0x46, 0xFF}, {3, 0x70, 0xFF}, {4, 0x00, 0xFF},
  };
  const Bytes thirteen = Sequence(13);
  const Bytes hex_thirteen = ToBytes(Lines({Record(0x00, 0, thirteen), kEnd}));
  for (const Chip& chip : chips) {
    SCOPED_TRACE(testing::Message() << "series " << int{chip.series_number} << " type 0x" << std::hex
                                    << int{chip.type});
    IspState().current_chip = trelvi::FindChip(trelvi::SeriesNumber{chip.series_number}, chip.type);
    ASSERT_NE(IspState().current_chip, nullptr);
    // Flag 1 loads the bytes as binary, flag 0 converts them as HEX text.
    for (std::uint32_t flag : {1u, 0u}) {
      const Bytes& file = flag != 0 ? thirteen : hex_thirteen;
      Bytes image(file.size() * 10, 0xAA);
      std::uint32_t capacity = 0x1000;
      ASSERT_EQ(Load(file, flag, image, capacity), 1);
      EXPECT_EQ(capacity, 16u);
      EXPECT_EQ(Bytes(image.begin(), image.begin() + 13), thirteen);
      EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 16), Bytes(3, chip.padding));
      // HEX conversion clears the image past its data, so the 0xAA marker survives at byte 16 only
      // for a binary load.
      EXPECT_EQ(image[16], flag != 0 ? 0xAA : 0x00) << "written past the padding";
    }
  }
  // The rule at the edges of the type ranges.
  using trelvi::SeriesCode;
  using trelvi::quirks::PadsImageWithZeros;
  // PadsImageWithZeros is constexpr, so its range edges are checked at compile time: 0x3F and 0x50
  // sit just outside 0x40-0x4F.
  static_assert(!PadsImageWithZeros(SeriesCode{0x12}, 0x3F) && !PadsImageWithZeros(SeriesCode{0x12}, 0x50));
  static_assert(PadsImageWithZeros(SeriesCode{0x12}, 0x40) && PadsImageWithZeros(SeriesCode{0x12}, 0x4F));
  // Series 0x11 type 0x54 and series 0x13 type 0x55 are outside the zero-padding cases.
  static_assert(!PadsImageWithZeros(SeriesCode{0x11}, 0x54) && !PadsImageWithZeros(SeriesCode{0x13}, 0x55));
}

TEST_F(IntelHex, LoadKeepsWithinCapacityAndImage) {
  const Bytes only_end = ToBytes(Lines({kEnd}));
  const Bytes hex_24 = ToBytes(Lines({Record(0x00, 0, Sequence(24)), kEnd}));
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t flag;
    std::uint32_t capacity;
    std::size_t image_size;
    std::optional<std::uint32_t> loaded;  // the padded length, none: refused
  };
  // Binary 24 bytes pads to 24, already a multiple of 8. Only the flag's low byte is read: 0x100
  // has a low byte of 0 and means HEX; 0x80 is non-zero and means binary. A 13-byte image cannot
  // hold the 16 padded bytes.
  const Case cases[] = {
      {"HEX with only the end record: empty, not padded", only_end, 0, 64, 640, 0},
      {"binary at capacity", Sequence(24), 1, 24, 240, 24},
      {"binary one byte over capacity", Sequence(25), 1, 24, 240, {}},
      {"HEX at capacity", hex_24, 0, 24, 240, 24},
      {"HEX one byte over capacity", hex_24, 0, 23, 230, {}},
      {"only the low byte of the flag counts: 0x100 means HEX", hex_24, 0x100, 64, 640, 24},
      {"binary flag 0x80", Sequence(24), 0x80, 64, 640, 24},
      {"empty binary", {}, 1, 64, 640, 0},
      {"binary longer than the image", Sequence(24), 1, 64, 20, {}},
      {"no room in the image for the padding", Sequence(13), 1, 64, 13, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(c.image_size, 0xAA);
    std::uint32_t capacity = c.capacity;
    // When a load is refused, the capacity it leaves is not checked.
    EXPECT_EQ(Load(c.file, c.flag, image, capacity), c.loaded ? 1 : 0);
    if (c.loaded) {
      EXPECT_EQ(capacity, *c.loaded);
    }
  }
  EXPECT_TRUE(g_messages.empty()) << "the loader adds no message";
}

// --- Files made by outside tools ----------------------------------------

class ToolMadeHex : public IntelHex {
 protected:
  void SetUp() override {
    IntelHex::SetUp();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer; the
    // test stops if no directory could be made.
    std::string pattern = (fs::temp_directory_path() / "intel-hex-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form of remove_all reports a failure instead of throwing from TearDown.
    fs::remove_all(dir_, ignored);
  }

  // Folds the tool's error output into its normal output; only an exit status of 0 counts as
  // success.
  static bool Run(const std::string& command) { return std::system((command + " 2>&1").c_str()) == 0; }

  // Read in binary mode so the tool's CR bytes reach the converter unchanged.
  static std::string Read(const fs::path& path) {
    std::string text(fs::file_size(path), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
  }

  fs::path dir_;
};

// Single quotes keep the shell from splitting paths that contain spaces.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Drops every CR and writes line_end for each LF, so CR LF and LF input both come out with the one
// chosen ending.
std::string WithLineEnds(const std::string& text, const std::string& line_end) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += line_end;
    else out += c;
  }
  return out;
}

// Two tools write the same binary differently (record sizes, line ends,
// segment or linear extended addresses); every copy converts back to it.
TEST_F(ToolMadeHex, ConvertsToTheBinaryTheToolsWereGiven) {
  // Build-time tool paths; an empty path means the tool was not found, and the test is skipped.
  const std::string objcopy = PELMAR_OBJCOPY, srec_cat = PELMAR_SREC_CAT;
  if (objcopy.empty() || srec_cat.empty()) GTEST_SKIP() << "objcopy or srec_cat not installed";
  // Past 64 KiB, so both tools need extended address records.
  const Bytes binary = Sequence(70001, 3);
  const fs::path bin = dir_ / "image.bin", by_objcopy = dir_ / "objcopy.hex", by_srec_cat = dir_ / "srec_cat.hex";
  {
    std::ofstream out(bin, std::ios::binary);
    out.write(reinterpret_cast<const char*>(binary.data()), static_cast<std::streamsize>(binary.size()));
  }
  ASSERT_TRUE(Run(Quoted(objcopy) + " -I binary -O ihex " + Quoted(bin) + " " + Quoted(by_objcopy)));
  ASSERT_TRUE(Run(Quoted(srec_cat) + " " + Quoted(bin) + " -binary -o " + Quoted(by_srec_cat) + " -intel"));

  // Each tool's file is tried as written and with its line ends rewritten both ways.
  for (const fs::path& file : {by_objcopy, by_srec_cat}) {
    const std::string made = Read(file);
    const std::pair<const char*, std::string> copies[] = {
        {"as made", made},
        {"LF", WithLineEnds(made, "\n")},
        {"CR LF", WithLineEnds(made, "\r\n")},
    };
    for (const auto& [name, text] : copies) {
      SCOPED_TRACE(file.filename().string() + ", " + name);
      Conversion conv = Convert(text);
      ASSERT_EQ(conv.result, 1);
      ASSERT_EQ(conv.length, binary.size());
      // Only the first binary.size() bytes are compared; the reported length already matched that
      // size.
      EXPECT_TRUE(std::equal(binary.begin(), binary.end(), conv.image.begin()));
      EXPECT_TRUE(g_messages.empty());
    }
  }
}

}  // namespace
