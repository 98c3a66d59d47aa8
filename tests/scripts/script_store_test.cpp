// The onboard store driven through the box link against the virtual box:
// what goes on the wire, what the box keeps, and what the read-out shows.
#include "scripts/script_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/code_page.h"
#include "tests/boxlink/box_fixture.h"

namespace pelmar::test {
namespace {

constexpr std::uint8_t kEraseCode = 0x08;
constexpr std::uint8_t kReadCode = 0x09;
constexpr std::uint8_t kDataCode = 0x0A;
constexpr std::uint8_t kWriteCode = 0x0B;
constexpr std::uint32_t kCombos = 0x00041008;  // the dialog's initial previous/next/pause selections

// Line i of a test script: a press whose key tells the lines apart.
std::string Line(std::size_t i) { return "press(" + std::to_string(i % 200 + 1) + ")\r\n"; }
ScriptWord LineWord(std::size_t i) { return 0x03u | static_cast<ScriptWord>(i % 200 + 1) << 16; }

std::string Script(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += Line(i);
  return text;
}

// A report of the given head, every later byte zero (as the tables write them).
sim::WireReport Report(std::initializer_list<std::uint8_t> head) {
  sim::WireReport r{};
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

class StoreTest : public BoxFixture {
 protected:
  void SetUp() override {
    ResetScriptStore();
    BoxFixture::SetUp();
  }
  void TearDown() override {
    BoxFixture::TearDown();
    ResetScriptStore();
  }

  sim::BoxStore& store() { return box().Store(); }

  int Download(int group, const std::string& text, std::string_view name = "config1", std::int32_t trigger = 1,
               std::int32_t after = 0, std::uint32_t combos = kCombos) {
    return DownloadScript(name, group, trigger, after, combos, text);
  }

  // The reports the box received with this command code, oldest first.
  std::vector<sim::WireReport> Sent(std::uint8_t code) {
    std::vector<sim::WireReport> out;
    for (const auto& r : box().Received()) {
      if (r[2] == code) out.push_back(r);
    }
    return out;
  }

  // `count` words of the store from `address` on.
  std::vector<ScriptWord> StoredWords(std::uint32_t address, std::size_t count) {
    std::vector<ScriptWord> words;
    for (std::size_t i = 0; i < count; ++i) words.push_back(get_u32le(store().Data(), address + 4 * i));
    return words;
  }

  void MarkInUse(int group) { put_u32le(store().Entry(group), 16, 1); }
};

// What a script of `lines` test lines is stored as: its words, then zeros
// up to the next multiple of 32.
std::vector<ScriptWord> StoredForm(std::size_t lines, std::size_t words) {
  std::vector<ScriptWord> out(words, 0);
  for (std::size_t i = 0; i < lines; ++i) out[i] = LineWord(i);
  return out;
}

TEST_F(StoreTest, ScriptsAreStoredInWholeChunksOf32Words) {
  struct Case {
    std::size_t lines;
    std::uint32_t words;
  } cases[] = {{1, 32}, {31, 32}, {32, 32}, {33, 64}, {100, 128}};
  std::uint32_t used = 0;
  int group = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    box().ClearReceived();
    ASSERT_EQ(Download(group, Script(c.lines)), kDownloadOk);
    EXPECT_EQ(store().Used(), used + 4 * c.words);
    EXPECT_EQ(get_u32le(store().Entry(group), 4), used) << "StartAddr";
    EXPECT_EQ(get_u32le(store().Entry(group), 8), c.words) << "length";
    EXPECT_EQ(Sent(kDataCode).size(), 3 * c.words / 32);
    EXPECT_EQ(StoredWords(used, c.words), StoredForm(c.lines, c.words));
    used += 4 * c.words;
    ++group;
  }
}

class SmallStoreTest : public StoreTest {
 protected:
  SmallStoreTest() { options_.rom_bytes = 4096; }
};

TEST_F(SmallStoreTest, TheStoreIsNeverFilledToItsLastByte) {
  struct Case {
    std::size_t lines;
    int result;
  } cases[] = {{1024, kDownloadNoRoom}, {993, kDownloadNoRoom}, {992, kDownloadOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    box().ClearReceived();
    EXPECT_EQ(Download(1, Script(c.lines)), c.result);
    if (c.result != kDownloadOk) {
      EXPECT_EQ(box().Received().size(), 6u) << "the directory read, nothing written";
      EXPECT_EQ(store().Used(), 0u);
    }
  }
  EXPECT_EQ(store().Used(), 3968u);
  // 128 bytes remain, but a chunk that would reach the end is refused too.
  EXPECT_EQ(Download(2, Script(1)), kDownloadNoRoom);
}

TEST_F(SmallStoreTest, RoomIsCheckedBeforeTheGroup) {
  MarkInUse(3);
  EXPECT_EQ(Download(3, Script(1)), kDownloadGroupInUse);
  EXPECT_EQ(Download(3, Script(1024)), kDownloadNoRoom);
  EXPECT_TRUE(Sent(kDataCode).empty());
  EXPECT_TRUE(Sent(kWriteCode).empty());
}

TEST_F(StoreTest, RefusalsSendNothingBeyondTheirReads) {
  struct Case {
    const char* what;
    int group;
    std::string text;
    int result;
    std::size_t line;
    std::size_t reports;  // the directory read is the only traffic, if any
  } cases[] = {
      {"no group", 0, Script(1), kDownloadNoGroup, 0, 0},
      {"group beyond 5", 6, Script(1), kDownloadNoGroup, 0, 0},
      {"negative group", -1, Script(1), kDownloadNoGroup, 0, 0},
      {"empty text", 1, "", kDownloadUnreadable, 1, 6},
      {"empty second line", 1, "press(4)\r\n\r\nup(4)\r\n", kDownloadUnreadable, 2, 6},
      {"upper case on line 3", 1, "press(4)\r\nup(4)\r\nLeft(1)\r\n", kDownloadUnreadable, 3, 6},
      {"more lines than the word buffer", 1, Script(kScriptWordCapacity + 1), kDownloadNoRoom,
       kScriptWordCapacity + 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box().ClearReceived();
    std::size_t line = 99;
    EXPECT_EQ(DownloadScript("config1", c.group, 1, 0, kCombos, c.text, &line), c.result);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(box().Received().size(), c.reports);
    EXPECT_EQ(store().Used(), 0u);
  }
}

TEST_F(StoreTest, EveryDownloadRewritesTheSwitchCombinations) {
  ASSERT_EQ(Download(4, Script(1), "a", 1, 0, SwitchCombosFromPositions(0, 1, 2)), kDownloadOk);
  EXPECT_EQ(store().SwitchCombos(), 0x030201u);
  ASSERT_EQ(Download(2, Script(1), "b", 1, 0, SwitchCombosFromPositions(31, 27, 7)), kDownloadOk);
  EXPECT_EQ(store().SwitchCombos(), 0x081C20u);
  EXPECT_EQ(SwitchCombosFromPositions(7, 15, 3), kCombos);
}

TEST_F(StoreTest, SeveralGroupsReadBackWordForWord) {
  struct Case {
    int group;
    std::string text;
    std::vector<ScriptWord> words;  // as stored, before the zero fill
    std::int32_t trigger;
    std::int32_t after;
  } cases[] = {
      {2, "press(4)\r\nleft(1)\r\nwheel(-1)\r\n", {0x00040003, 0x01000011, 0xFF000016}, 3, 1},
      {5, "move(-5,10)\r\ndelay(100,200)\r\ndelay(1000,3000)", {0x0A0FFB10, 0xC80064DE, 0xB8B3E8DE}, 28, 0},
      {1, Script(40), StoredForm(40, 40), 32, 1},
  };
  std::uint32_t used = 0;
  for (const Case& c : cases) ASSERT_EQ(Download(c.group, c.text, "g", c.trigger, c.after), kDownloadOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    auto entry = store().Entry(c.group);
    const std::uint32_t words = (static_cast<std::uint32_t>(c.words.size()) + 31) / 32 * 32;
    EXPECT_EQ(get_u32le(entry, 0), static_cast<std::uint32_t>(c.trigger)) << "onoff";
    EXPECT_EQ(get_u32le(entry, 4), used) << "StartAddr";
    EXPECT_EQ(get_u32le(entry, 8), words) << "length";
    EXPECT_EQ(get_u32le(entry, 12), static_cast<std::uint32_t>(c.after)) << "AfterRun";
    EXPECT_EQ(get_u32le(entry, 16), 1u) << "InUse";
    std::vector<ScriptWord> expected = c.words;
    expected.resize(words, 0);
    EXPECT_EQ(StoredWords(used, words), expected);
    used += 4 * words;
  }
  EXPECT_EQ(store().Used(), used);
  for (int untouched : {3, 4}) EXPECT_EQ(get_u32le(store().Entry(untouched), 16), 0u);
}

TEST_F(StoreTest, OneChunkOnTheWire) {
  // 32 lines fill all three parts; the last part must not carry what the
  // one before it left in the persistent request.
  put_u32le(store().Directory(), 16, 0x300);  // Used
  ASSERT_EQ(Download(1, Script(32)), kDownloadOk);
  const auto parts = Sent(kDataCode);
  ASSERT_EQ(parts.size(), 3u);
  std::array<std::uint8_t, 128> chunk{};
  for (std::size_t i = 0; i < 32; ++i) put_u32le(chunk, 4 * i, LineWord(i));
  const std::size_t from[] = {0, 56, 112};
  const std::size_t bytes[] = {56, 56, 16};
  for (std::uint8_t part = 0; part < 3; ++part) {
    sim::WireReport expected = Report({0x00, 0xBB, 0x0A, part, 0x00, 0x03, 0x00, 0x00});
    std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(from[part]), bytes[part], expected.begin() + 8);
    EXPECT_EQ(parts[part], expected) << "part " << int{part};
  }
}

TEST_F(StoreTest, DirectoryReadsAndWritesOnTheWire) {
  // Group 1 holds a script of 64 words at 0; the new one goes into group 2
  // after it, and its StartAddr as read (0x10) is added to Used.
  auto g1 = store().Entry(1);
  put_u32le(g1, 0, 9);
  put_u32le(g1, 8, 64);
  put_u32le(g1, 16, 1);
  std::copy_n("first", 5, g1.begin() + 20);
  put_u32le(store().Directory(), 16, 256);
  put_u32le(store().Entry(2), 4, 0x10);
  std::copy_n("ABCDEFGHIJKL", 12, store().Entry(2).begin() + 20);

  ASSERT_EQ(Download(2, Script(1), "0123456789", 5, 1, 0x00030201), kDownloadOk);

  const auto reads = Sent(kReadCode);
  ASSERT_EQ(reads.size(), 6u);
  for (std::uint8_t index = 0; index < 6; ++index) EXPECT_EQ(reads[index], Report({0x00, 0xBB, 0x09, 0x00, index}));

  const auto writes = Sent(kWriteCode);
  ASSERT_EQ(writes.size(), 2u);
  sim::WireReport header = Report({0x00, 0xBB, 0x0B, 0x00, 0x00});
  put_u32le(header, 5, sim::BoxStore::kStoreFormat);  // reserved, as read
  put_u32le(header, 9, 0x6688);
  put_u32le(header, 13, 0x2021);
  put_u32le(header, 17, sim::kSimulatedRomBytes);
  put_u32le(header, 21, 256 + 128);  // Used
  put_u32le(header, 25, 0x00030201);  // SwitchCombos
  put_u32le(header, 29, 9);           // group 1: onoff,
  put_u32le(header, 33, 0);           // StartAddr,
  put_u32le(header, 37, 64);          // length
  EXPECT_EQ(writes[0], header);

  sim::WireReport entry = Report({0x00, 0xBB, 0x0B, 0x00, 0x02});
  put_u32le(entry, 5, 5);             // onoff
  put_u32le(entry, 9, 0x10 + 256);    // StartAddr
  put_u32le(entry, 13, 32);           // length
  put_u32le(entry, 17, 1);            // AfterRun
  put_u32le(entry, 21, 1);            // InUse
  std::copy_n("0123456789KL", 12, entry.begin() + 25);  // the name over what was there
  put_u32le(entry, 37, 64);  // left in the request by the header: group 1's length
  EXPECT_EQ(writes[1], entry);

  // The data went where the entry says.
  EXPECT_EQ(StoredWords(0x10 + 256, 1), std::vector<ScriptWord>{LineWord(0)});
}

TEST_F(StoreTest, TheHeaderWriteCarriesGroupOneAsHeldAtThatMoment) {
  // Downloading into group 1 itself: the header request carries group 1's
  // new fields, but its StartAddr before the move to where the data went.
  put_u32le(store().Directory(), 16, 0x200);
  ASSERT_EQ(Download(1, Script(1), "x", 4), kDownloadOk);
  const auto writes = Sent(kWriteCode);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(get_u32le(writes[0], 29), 4u);   // onoff
  EXPECT_EQ(get_u32le(writes[0], 33), 0u);   // StartAddr as read
  EXPECT_EQ(get_u32le(writes[0], 37), 32u);  // length
  EXPECT_EQ(get_u32le(writes[1], 9), 0x200u);
  EXPECT_EQ(get_u32le(writes[1], 37), 32u);
  EXPECT_EQ(get_u32le(store().Entry(1), 4), 0x200u);
}

TEST_F(StoreTest, NamesAreCutToTenBytesAtAWholeCharacter) {
  const std::string ni = Utf8ToCp936("你");
  struct Case {
    const char* what;
    std::string name;
    std::string field;  // the 12 bytes the box keeps
  } cases[] = {
      {"ten bytes, then the two that were there", "0123456789", "0123456789yz"},
      {"shorter: the rest stays", "ABC", "ABCdefghijyz"},
      {"eleven bytes lose the last", "0123456789X", "0123456789yz"},
      {"a double-byte character across byte 10 is left out", "012345678" + ni, "012345678jyz"},
      {"a double-byte character ending at byte 10 stays", "01234567" + ni, "01234567" + ni + "yz"},
      {"up to a zero byte", std::string("XY\0cd", 5), "XYcdefghijyz"},
  };
  int group = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (group > kScriptGroupCount) {
      ASSERT_EQ(EraseStore(), 0);
      group = 1;
    }
    std::copy_n("abcdefghijyz", 12, store().Entry(group).begin() + 20);
    ASSERT_EQ(Download(group, Script(1), c.name), kDownloadOk);
    auto entry = store().Entry(group);
    EXPECT_EQ(std::string(entry.begin() + 20, entry.end()), c.field);
    ++group;
  }
}

TEST_F(StoreTest, ReadOutTexts) {
  const std::string empty =
      "板载信息如下:\r\n\tVID=6688\r\n\tPID=2021\r\n\tRom=65536(byte)\r\n\t已使用=0(byte)\r\n脚本信息如下：\r\n"
      "\tindex[1]：[未使用]\r\n\tindex[2]：[未使用]\r\n\tindex[3]：[未使用]\r\n\tindex[4]：[未使用]\r\n"
      "\tindex[5]：[未使用]\r\n";
  bool answered = false;
  EXPECT_EQ(ShowStoreInfo(&answered), Utf8ToCp936(empty));
  EXPECT_TRUE(answered);

  ASSERT_EQ(Download(2, Script(1), Utf8ToCp936("脚本一"), 3), kDownloadOk);
  ASSERT_EQ(Download(4, Script(33), "0123456789", 32), kDownloadOk);
  std::copy_n("KL", 2, store().Entry(4).begin() + 30);  // a full field shows all 12 bytes
  put_u32le(store().Directory(), 12, 0x80000000);      // %d shows Rom as signed
  const std::string used =
      "板载信息如下:\r\n\tVID=6688\r\n\tPID=2021\r\n\tRom=-2147483648(byte)\r\n\t已使用=384(byte)\r\n"
      "脚本信息如下：\r\n"
      "\tindex[1]：[未使用]\r\n"
      "\tindex[2]：[脚本一] \r\n\t\tonoff[3] \r\n\t\tStartAddr[00000000] \r\n\t\tlength[32 int]\r\n"
      "\tindex[3]：[未使用]\r\n"
      "\tindex[4]：[0123456789KL] \r\n\t\tonoff[32] \r\n\t\tStartAddr[00000080] \r\n\t\tlength[64 int]\r\n"
      "\tindex[5]：[未使用]\r\n";
  EXPECT_EQ(ShowStoreInfo(), Utf8ToCp936(used));
  // The read-out refreshed the program's copy too.
  EXPECT_EQ(ScriptStore().directory.Used, 384u);
  EXPECT_EQ(ScriptStore().directory.Group(4).length, 64u);
}

TEST_F(StoreTest, EraseEmptiesTheStoreAndLeavesTheCopyAlone) {
  ASSERT_EQ(Download(1, Script(1)), kDownloadOk);
  ASSERT_EQ(Download(5, Script(40)), kDownloadOk);
  box().ClearReceived();
  EXPECT_EQ(EraseStore(), 0);
  ASSERT_EQ(box().Received().size(), 1u);
  EXPECT_EQ(box().Received().back(), Report({0x00, 0xBB, 0x08, 0x00}));
  EXPECT_EQ(ScriptStore().directory.Group(5).InUse, 1u);

  EXPECT_EQ(store().Used(), 0u);
  EXPECT_EQ(store().Rom(), sim::kSimulatedRomBytes);
  ScriptDirectory read;
  ASSERT_EQ(ReadDirectory(&read), 0);
  for (int g = 1; g <= kScriptGroupCount; ++g) EXPECT_EQ(read.Group(g).InUse, 0u) << g;
  // Both groups take scripts again, from the start of the store.
  EXPECT_EQ(Download(5, Script(1)), kDownloadOk);
  EXPECT_EQ(get_u32le(store().Entry(5), 4), 0u);
}

TEST_F(StoreTest, ASilentBoxIsNeverReportedAsSuccess) {
  // Silent from the start: nothing but the first read is tried.
  box().faults().silent = true;
  EXPECT_EQ(Download(1, Script(1)), kDownloadNoAnswer);
  EXPECT_EQ(box().Received().size(), 1u);
  bool answered = true;
  ShowStoreInfo(&answered);
  EXPECT_FALSE(answered);
  EXPECT_EQ(EraseStore(), -1);

  // Silent from the first data report on: the directory is not written, so
  // the box never lists a group whose script did not arrive.
  box().faults().silent = false;
  box().ClearReceived();
  box().SetReceiveHook([this](std::span<const std::uint8_t> r) {
    if (r[2] == kDataCode) box().faults().silent = true;
  });
  EXPECT_EQ(Download(1, Script(100)), kDownloadNoAnswer);
  box().SetReceiveHook(nullptr);
  EXPECT_EQ(Sent(kDataCode).size(), 1u);
  EXPECT_TRUE(Sent(kWriteCode).empty());
  EXPECT_EQ(get_u32le(store().Entry(1), 16), 0u);
}

TEST(StoreWithoutBox, OperationsSendNothingAndSaySo) {
  ResetBoxLink();
  ResetScriptStore();
  EXPECT_EQ(DownloadScript("config1", 1, 1, 0, kCombos, "press(4)\r\n"), kDownloadNoAnswer);
  EXPECT_EQ(ReadDirectory(), -1);
  EXPECT_EQ(EraseStore(), -1);
  EXPECT_EQ(WriteDirectory(1, 128, 128), -1);
  ResetScriptStore();
}

TEST(DownloadResultMessage, OneTextPerResult) {
  struct Case {
    int result;
    std::string_view text;
  } cases[] = {
      {kDownloadOk, "脱机脚本烧录成功！"},
      {kDownloadUnreadable, "str中存在无法解析的字符。编译不通过"},
      {kDownloadNoRoom, "没有足够的空间可以存脚本"},
      {kDownloadGroupInUse, "当前组已经存储脚本无法继续存储，请切换其他分区"},
      {kDownloadNoGroup, "请选择脚本分组"},
      {kDownloadNoAnswer, "盒子没有应答，脚本下载失败"},
      {1, ""},
      {-6, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadResultMessage(c.result), c.text) << c.result;
}

}  // namespace
}  // namespace pelmar::test
