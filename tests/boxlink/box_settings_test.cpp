/*
 * Checks the bytes each settings exchange puts on the wire and what the virtual box makes of them:
 * LCD text and mode, the picture, the VID/PID, the mouse adaptation block and the report rate.
 * Each test calls the public function, reads the last report through Last and Slice (both ends
 * included), and compares it with the virtual box's decoded state. Fault tests rebuild the fixture
 * per case with TearDown and SetUp, so a late answer from one case cannot reach the next. Each
 * TearDown also asserts that the box logged no protocol errors.
 */
#include "boxlink/box_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "boxlink/logo_picture.h"
#include "platform/byte_order.h"
#include "tests/boxlink/box_fixture.h"

namespace pelmar::test {
namespace {

using BoxSettingsTest = BoxFixture;

TEST_F(BoxSettingsTest, LcdModeNumbers) {
  struct Case {
    std::int32_t mode;
    Bytes bytes_4_6;
  } cases[] = {
      {-1, {0xFF, 0x00, 0x00}}, {0, {0x00, 0x00, 0x00}},   {23, {0x01, 0x02, 0x03}},
      {123, {0x01, 0x0C, 0x03}}, {5, {0x01, 0x00, 0x05}}, {-12, {0x01, 0xFF, 0xFE}},
  };
  // Byte 4 is 0xFF for -1, 0 for 0 and 1 otherwise. Bytes 5 and 6 are the mode's quotient and
  // remainder by 10, using C++ truncation, sent as bytes. For example, 123 gives 12 and 3, and -12
  // gives -1 and -2, which go out as 0xFF and 0xFE.
  for (const Case& c : cases) {
    EXPECT_EQ(ShowLcdTextForMode(c.mode, "abc"), 0);
    EXPECT_EQ(Slice(Last(), 0, 3), (Bytes{0x00, 0xBB, 0x07, 0x70})) << c.mode;
    EXPECT_EQ(Slice(Last(), 4, 6), c.bytes_4_6) << c.mode;
  }
  // Every text exchange in the loop got its answer.
  EXPECT_EQ(UnansweredExchanges(), 0u);
}

TEST_F(BoxSettingsTest, LcdTextBytes) {
  // The text area is bytes 7..64, 58 bytes in all. The 56-, 57- and 58-byte strings sit just
  // below, at and across that edge.
  const std::string s56(56, 'a'), s57(57, 'b'), s58(58, 'c'), s60(60, 'd');
  const std::string ni = "\xC4\xE3";  // one double-byte character in code page 936
  struct Case {
    const char* what;
    std::string text;
    std::string sent;  // bytes 7 up to the first zero
  } cases[] = {
      {"short", "abc", "abc"},
      {"empty", "", ""},
      {"exactly 58 bytes, no terminator", s58, s58},
      {"60 bytes are cut after the 58th", s60, s60.substr(0, 58)},
      {"double-byte character that still fits", s56 + ni, s56 + ni},
      {"double-byte character across the end is left out whole", s57 + ni, s57},
      {"stops at a zero byte", std::string("ab\0cd", 5), "ab"},
  };
  // A long text first, so that a shorter one must clear what it left.
  ShowLcdText(0, s60, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowLcdTextForMode(-1, c.text);
    Bytes expected(c.sent.begin(), c.sent.end());
    // The expected area is the sent bytes padded with zeros to 58, so bytes left by the earlier
    // 60-byte text must have been cleared.
    expected.resize(58, 0);
    EXPECT_EQ(Slice(Last(), 7, 64), expected);
    EXPECT_EQ(box().LcdText().text, c.sent);
  }
}

TEST_F(BoxSettingsTest, PictureIsAHeaderAndSixteenDataReportsEachAnswered) {
  std::array<std::uint8_t, kPictureBytes> picture{};
  // The pattern depends on each byte's position, so a chunk sent out of order or at the wrong
  // offset would show.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
  EXPECT_EQ(ShowLcdPicture(picture), 0);
  ASSERT_EQ(Count(), 17u);
  const auto& header = box().Received()[0];
  EXPECT_EQ(Slice(header, 0, 5), (Bytes{0x00, 0xBB, 0x04, 0x40, 0x40, 0x40}));
  EXPECT_EQ(Slice(header, 6, 64), Bytes(59, 0));
  // Data report i carries picture bytes 64*i..64*i+63 in report bytes 1..64, after the zero report
  // ID.
  for (std::size_t i = 0; i < 16; ++i) {
    const auto& data = box().Received()[i + 1];
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(Slice(data, 1, 64), Slice(picture, 64 * i, 64 * i + 63)) << "data report " << i;
  }
  EXPECT_EQ(UnansweredExchanges(), 0u);
  EXPECT_EQ(box().PicturesShown(), 1);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), box().LcdFrame().begin()));
}

TEST_F(BoxSettingsTest, VidPidBytes) {
  struct Case {
    const char* text;
    Bytes bytes_4_11;
  } cases[] = {
      {"66882021", {0x88, 0x66, 0x00, 0x00, 0x21, 0x20, 0x00, 0x00}},
      {"FFFF0001", {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(VidPidFromText(c.text, vid, pid));
    EXPECT_EQ(SetVidPid(vid, pid), 0);
    EXPECT_EQ(Slice(Last(), 0, 3), (Bytes{0x00, 0xBB, 0x01, 0xAA}));
    // The VID and then the PID each go out as 32-bit little-endian values, so 0x6688 becomes 88 66
    // 00 00.
    EXPECT_EQ(Slice(Last(), 4, 11), c.bytes_4_11) << c.text;
    EXPECT_EQ(Slice(Last(), 12, 64), Bytes(53, 0));
    EXPECT_EQ(box().NewVidPid(), std::make_pair(vid, pid));
  }
}

TEST_F(BoxSettingsTest, AdaptationValuesAndTheirText) {
  struct Case {
    std::uint32_t p1, p2, p3;
    const char* text;
  } cases[] = {
      {0x1234, 0xABCDEF, 5, "00001234-00ABCDEF-05"},
      {0, 0, 0x1AB, "00000000-00000000-1ab"},
      {0xFFFFFFFF, 0x0A0B0C0D, 0xFFFFFFFF, "FFFFFFFF-0A0B0C0D-ffffffff"},
  };
  // The values are planted at offsets 24, 28 and 32 of the box's block. The text shows p1 and p2
  // as eight uppercase digits and p3 in lowercase with at least two digits, so 0x1AB prints as
  // "1ab".
  for (const Case& c : cases) {
    put_u32le(box().AdaptationBlock(), 24, c.p1);
    put_u32le(box().AdaptationBlock(), 28, c.p2);
    put_u32le(box().AdaptationBlock(), 32, c.p3);
    std::uint32_t p1 = 0, p2 = 0, p3 = 0;
    EXPECT_EQ(MouseAdaptation(false, p1, p2, p3), 0);
    EXPECT_EQ(FormatMouseAdaptation(p1, p2, p3), c.text);
  }
}

TEST_F(BoxSettingsTest, ForcedAdaptationSendsTheBlockBackAndItStaysInTheBuffer) {
  const sim::BoxReport block = box().AdaptationBlock();
  std::uint32_t p1 = 0, p2 = 0, p3 = 0;
  MouseAdaptation(false, p1, p2, p3);
  // A read writes only byte 4; before any write the rest is zero.
  EXPECT_EQ(Slice(Last(), 0, 4), (Bytes{0x00, 0xBB, 0x0D, 0x00, 0x00}));
  EXPECT_EQ(Slice(Last(), 5, 64), Bytes(60, 0));

  // The forced write puts 0x42 at offset 32 of the block it read. It sends block bytes 0..59 in
  // report bytes 5..64, with byte 4 set to 1.
  EXPECT_EQ(ForceMouseAdaptation(0x42), 0);
  ASSERT_EQ(Count(), 4u);  // read; then the write's own read, and the write
  sim::BoxReport expected = block;
  put_u32le(expected, 32, 0x42);
  EXPECT_EQ(Last()[4], 0x01);
  EXPECT_EQ(Slice(Last(), 5, 64), Slice(expected, 0, 59));
  EXPECT_EQ(Slice(box().AdaptationBlock(), 0, 63), Slice(expected, 0, 63));

  // The next read carries the written block as residue.
  MouseAdaptation(false, p1, p2, p3);
  // A read rewrites only byte 4, so the rest of the outgoing buffer still holds the block that was
  // written.
  EXPECT_EQ(Last()[4], 0x00);
  EXPECT_EQ(Slice(Last(), 5, 64), Slice(expected, 0, 59));
  EXPECT_EQ(p3, 0x42u);
}

// The box falls silent once it has received `reports` reports.
void SilentAfter(sim::VirtualBox& box, std::uint64_t reports) {
  // The hook captures the box by reference and checks the count as each report arrives. The report
  // that brings the count to `reports` is therefore the first one left unanswered.
  box.SetReceiveHook([&box, reports](std::span<const std::uint8_t>) {
    if (box.ReceivedCount() >= reports) box.faults().silent = true;
  });
}

TEST_F(BoxSettingsTest, ForcedAdaptationNeverWritesABlockItDidNotRead) {
  struct Case {
    const char* what;
    std::function<void(sim::VirtualBox&)> fault;
  } cases[] = {
      {"silent box", [](sim::VirtualBox& b) { b.faults().silent = true; }},
      {"answers come after the wait", [](sim::VirtualBox& b) {
         b.faults().answer_delay = kAnswerWait + std::chrono::milliseconds(200);
       }},
      {"the write's own read goes unanswered", [](sim::VirtualBox& b) { SilentAfter(b, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh box for every case: no late answer of the last one
    SetUp();
    put_u32le(box().AdaptationBlock(), 24, 0x1234);
    put_u32le(box().AdaptationBlock(), 28, 0xABCDEF);
    const sim::BoxReport before = box().AdaptationBlock();
    c.fault(box());
    // Whatever stops the answers, the forced write must fail without sending a write report. The
    // box's block and write count stay as they were.
    EXPECT_EQ(ForceMouseAdaptation(0x42), -1);
    EXPECT_EQ(box().AdaptationWrites(), 0);
    EXPECT_EQ(box().AdaptationBlock(), before);
    // Byte 4 is 0 on a read and 1 on a write.
    for (const sim::WireReport& r : box().Received()) EXPECT_EQ(r[4], 0x00) << "only reads went out";
  }
}

TEST_F(BoxSettingsTest, PictureStopsAtItsFirstUnansweredReport) {
  // With 0, the header itself goes unanswered. With 4, the header and three data reports are
  // answered and the fifth report is not, so exactly answered + 1 reports go out.
  for (std::uint64_t answered : {0u, 4u}) {
    SCOPED_TRACE(answered);
    TearDown();
    SetUp();
    SilentAfter(box(), answered + 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ShowLcdPicture(LogoPicture()), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * kAnswerWait) << "one answer wait, not seventeen";
    EXPECT_EQ(Count(), answered + 1);
  }
}

TEST_F(BoxSettingsTest, ReportRateIndexes) {
  // The order 4, 0, 5 checks that each call sends its own index in byte 5 rather than keeping an
  // earlier one.
  for (std::int32_t index : {4, 0, 5}) {
    EXPECT_EQ(ForceReportRate(index), 0);
    EXPECT_EQ(Slice(Last(), 0, 5), (Bytes{0x00, 0xBB, 0x0E, 0x00, 0x0B, static_cast<std::uint8_t>(index)}));
    EXPECT_EQ(Slice(Last(), 6, 64), Bytes(59, 0));
    EXPECT_EQ(box().ForcedReportRate(), index);
  }
}

TEST_F(BoxSettingsTest, ApplyBoxSettingHandsBackTheAnswer) {
  Answer reply;
  reply.fill(0xEE);
  // 0x123 and 0x1FF go out as 0x23 and 0xFF. The reply buffer, prefilled with 0xEE, must be
  // overwritten by the box's answer.
  EXPECT_EQ(ApplyBoxSetting(0x123, 0x1FF, reply), 0);  // low 8 bits of each
  EXPECT_EQ(Slice(Last(), 4, 5), (Bytes{0x23, 0xFF}));
  EXPECT_EQ(reply[0], 0x0E);  // the virtual box acknowledges with the command code
  EXPECT_EQ(Slice(reply, 2, 63), Bytes(62, 0));
}

}  // namespace
}  // namespace pelmar::test
