/*
 * Tests how the box link picks and opens a HID device, how its exchanges behave when the virtual
 * box misbehaves, and how a VID/PID pair is read from text. OpenBoxTest installs a bare simulated
 * backend, so each test adds its own boxes with chosen interfaces. SessionTest uses BoxFixture's
 * single box, whose faults are switched on before the call under test. ResetBoxLink runs before a
 * backend is installed and again on teardown, so no open device or observer carries into the next
 * test. Timing checks compare wall time against kAnswerWait and kLivePause to tell one bounded
 * wait from none or from two.
 */
#include "boxlink/box_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "boxlink/box_settings.h"
#include "boxlink/live_input.h"
#include "boxlink/logo_picture.h"
#include "tests/boxlink/box_fixture.h"

namespace pelmar::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The digits are read as one value whose high 16 bits are the VID. "0x1A2B3C" gives 0x001A2B3C, so
// VID 0x001A and PID 0x2B3C. A leading "0x" or "0X" is skipped, and any other non-hex character
// fails the parse.
TEST(ParseVidPid, ReadsHexDigitsVidFirst) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t vid, pid;
  } cases[] = {
      {"66882021", true, 0x6688, 0x2021},
      {"6688abcd", true, 0x6688, 0xABCD},
      {"FFFF0001", true, 0xFFFF, 0x0001},
      {"0x1A2B3C", true, 0x001A, 0x2B3C},
      {"0X1A2B3C", true, 0x001A, 0x2B3C},
      {"123456789A", true, 0x3456, 0x789A},  // digits beyond the eighth push out the oldest
      {"6688202G", false, 0, 0},
      {"6688 2021", false, 0, 0},
      {"x6882021", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The 0xEEEE sentinels check that a failed parse leaves both outputs untouched rather than
    // zeroing them.
    std::uint16_t vid = 0xEEEE, pid = 0xEEEE;
    EXPECT_EQ(ParseVidPid(c.text, vid, pid), c.ok) << c.text;
    EXPECT_EQ(vid, c.ok ? c.vid : 0xEEEE) << c.text;
    EXPECT_EQ(pid, c.ok ? c.pid : 0xEEEE) << c.text;
  }
}

// VidPidFromText adds a length rule on top of parsing. "0x1A2B3C" passes because the prefix counts
// toward the eight characters, while seven or nine characters, or an empty text, fail.
TEST(ParseVidPid, TheDialogAlsoWantsExactlyEightCharacters) {
  std::uint16_t vid = 0, pid = 0;
  EXPECT_TRUE(VidPidFromText("66882021", vid, pid));
  EXPECT_TRUE(VidPidFromText("0x1A2B3C", vid, pid));
  EXPECT_EQ(vid, 0x001A);
  EXPECT_FALSE(VidPidFromText("6688202", vid, pid));
  EXPECT_FALSE(VidPidFromText("668820210", vid, pid));
  EXPECT_FALSE(VidPidFromText("", vid, pid));
}

class OpenBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBoxLink();
    backend_ = std::make_shared<sim::SimulatedHidBackend>();
    SetHidBackend(backend_);
  }
  void TearDown() override { ResetBoxLink(); }
  std::shared_ptr<sim::SimulatedHidBackend> backend_;
};

TEST_F(OpenBoxTest, OnlyTheUsagePageDecidesNotThePosition) {
  using enum sim::BoxInterface;
  // Each order puts the vendor interface at a different position. The box must be opened every
  // time and the key must reach its keyboard state, so the interface is chosen by usage page
  // rather than by index.
  for (const auto& order : {std::vector{Vendor, Keyboard, Mouse}, std::vector{Keyboard, Mouse, Vendor},
                            std::vector{Keyboard, Vendor, Mouse}}) {
    ResetBoxLink();
    auto backend = std::make_shared<sim::SimulatedHidBackend>();
    auto& box = backend->AddBox(0x6688, 0x2021, 4096, order);
    SetHidBackend(backend);
    ASSERT_EQ(OpenBox(0x6688, 0x2021), 0);
    KeyDown(4);
    EXPECT_EQ(box.Keyboard().keys[0], 4);
  }
}

TEST_F(OpenBoxTest, ABoxWithoutVendorInterfaceIsNotFound) {
  backend_->AddBox(0x6688, 0x2021, 4096, {sim::BoxInterface::Keyboard, sim::BoxInterface::Mouse});
  EXPECT_EQ(OpenBox(0x6688, 0x2021), -1);
  EXPECT_FALSE(BoxConnected());
}

// The first box has no vendor interface and is skipped, so zero IDs open the next box in order.
// The report counts show this: one report on the first vendor box, none on the second.
TEST_F(OpenBoxTest, ZeroIdsOpenTheFirstVendorInterfaceOfAnyDevice) {
  backend_->AddBox(0x1111, 0x2222, 4096, {sim::BoxInterface::Keyboard});
  auto& first = backend_->AddBox(0x1234, 0x5678, 4096);
  auto& second = backend_->AddBox(0x6688, 0x2021, 4096);
  ASSERT_EQ(OpenBox(0, 0), 0);
  KeyDown(4);
  EXPECT_EQ(first.ReceivedCount(), 1u);
  EXPECT_EQ(second.ReceivedCount(), 0u);
}

// An open that finds no matching device leaves the earlier device open and usable.
TEST_F(OpenBoxTest, NoQualifyingInterfaceKeepsTheOpenDevice) {
  auto& box = backend_->AddBox(0x6688, 0x2021, 4096);
  ASSERT_EQ(OpenBox(0x6688, 0x2021), 0);
  EXPECT_EQ(OpenBox(0x1111, 0x2222), -1);
  EXPECT_TRUE(BoxConnected());
  EXPECT_EQ(KeyDown(4), 0);
  EXPECT_EQ(box.ReceivedCount(), 1u);
}

// By contrast, when the same device refuses a second open, the old handle is dropped as well, so
// KeyDown fails and nothing reaches the box.
TEST_F(OpenBoxTest, AFailedOpenLeavesNoDeviceEvenIfOneWasOpen) {
  auto& box = backend_->AddBox(0x6688, 0x2021, 4096);
  ASSERT_EQ(OpenBox(0x6688, 0x2021), 0);
  box.faults().refuse_open = true;  // another program holds it now
  EXPECT_EQ(OpenBox(0x6688, 0x2021), -1);
  EXPECT_FALSE(BoxConnected());
  EXPECT_EQ(KeyDown(4), -1);
  EXPECT_EQ(box.ReceivedCount(), 0u);
}

// A box whose node this user may not open is told apart from one that is not
// there: its own result, the node it tried, and a message naming both the
// node and the udev rule; other open failures stay "not found".
TEST_F(OpenBoxTest, ABoxThatMayNotBeOpenedIsToldApartFromAMissingOne) {
  auto& box = backend_->AddBox(0x6688, 0x2021, 4096);
  ASSERT_EQ(OpenBox(0x6688, 0x2021), kBoxOpened);
  box.faults().not_allowed = true;
  std::string node = "left over";
  EXPECT_EQ(OpenBox(0x6688, 0x2021, &node), kBoxNotAllowed);
  EXPECT_EQ(node, "sim:box0/vendor");
  EXPECT_FALSE(BoxConnected());
  // The denial message starts with the ID text and the node, then names the rules file and the
  // reload command. A plain not-found result gets the shorter message naming only the IDs.
  const std::string denied = ConnectFailureMessage("66882021", kBoxNotAllowed, node);
  EXPECT_TRUE(denied.starts_with("66882021 找到了此设备，但当前用户无权打开 sim:box0/vendor。\n")) << denied;
  EXPECT_NE(denied.find("70-pelmar.rules"), std::string::npos);
  EXPECT_NE(denied.find("udevadm control --reload-rules"), std::string::npos);

  box.faults().not_allowed = false;
  box.faults().refuse_open = true;
  EXPECT_EQ(OpenBox(0x6688, 0x2021, &node), kBoxNotFound);
  EXPECT_EQ(OpenBox(0x1234, 0x5678, &node), kBoxNotFound);
  // The node is cleared when no interface qualified, even though it still held the value from the
  // earlier call.
  EXPECT_EQ(node, "") << "nothing qualified";
  EXPECT_EQ(ConnectFailureMessage("12345678", kBoxNotFound, node), "12345678 无法找到此设备，请查看LCD上的VID和PID");
}

// Every operation with no box open returns at once with its usual value and
// sends nothing, before the first OpenBox (no lock yet) and after a failed one.
TEST_F(OpenBoxTest, WithoutADeviceEveryOperationReturnsAtOnce) {
  auto& box = backend_->AddBox(0x6688, 0x2021, 4096);
  box.faults().refuse_open = true;
  // Each op's expected value is its usual return with no box. Live input and the picture give -1,
  // while the text, VID/PID and report-rate settings give 0.
  struct Op {
    const char* name;
    std::function<int()> call;
    int expected;
  } ops[] = {
      {"KeyDown", [] { return KeyDown(4); }, -1},
      {"KeyPress", [] { return KeyPress(4); }, -1},
      {"MouseMove", [] { return MouseMove(1, 1); }, -1},
      {"MouseLeft", [] { return MouseLeft(1); }, -1},
      {"MouseWheel", [] { return MouseWheel(1); }, -1},
      {"ShowLcdText", [] { return ShowLcdText(0, "abc", 0, 0); }, 0},
      {"ShowLcdPicture", [] { return ShowLcdPicture(LogoPicture()); }, -1},
      {"SetVidPid", [] { return SetVidPid(1, 2); }, 0},
      {"ForceReportRate", [] { return ForceReportRate(4); }, 0},
      {"ForceMouseAdaptation", [] { return ForceMouseAdaptation(3); }, -1},
  };
  // The ops run first before any OpenBox and then after one that failed under refuse_open, so both
  // device-less paths are covered.
  for (bool after_failed_open : {false, true}) {
    if (after_failed_open) {
      ASSERT_EQ(OpenBox(0x6688, 0x2021), -1);
    }
    auto start = Clock::now();
    for (const Op& op : ops) EXPECT_EQ(op.call(), op.expected) << op.name;
    std::uint32_t p1 = 1, p2 = 1, p3 = 1;
    EXPECT_EQ(MouseAdaptation(false, p1, p2, p3), -1) << "nothing answered";
    // The outputs keep their value 1 because nothing was read. p1 and p2 print as eight uppercase
    // digits, and p3 with at least two.
    EXPECT_EQ(FormatMouseAdaptation(p1, p2, p3), "00000001-00000001-01") << "the values are left as they were";
    // Not one of them waited for an answer.
    EXPECT_LT(Clock::now() - start, kAnswerWait);
  }
  EXPECT_EQ(box.ReceivedCount(), 0u);
}

using SessionTest = BoxFixture;

TEST_F(SessionTest, AReportThatFallsShortFailsAtOnceWithoutThePause) {
  box().faults().short_write = true;
  constexpr int kReports = 2000;
  auto start = Clock::now();
  // short_write makes every write fall short. 2000 failures must finish well under the time they
  // would take if each one paused like a sent report.
  for (int i = 0; i < kReports; ++i) EXPECT_EQ(MouseMove(1, 1), -1);
  // With the pause these would take at least kReports ms; without it a few,
  // so half of that leaves room for a busy machine.
  EXPECT_LT(Clock::now() - start, kReports * kLivePause / 2);
  EXPECT_EQ(box().ReceivedCount(), 0u);
}

TEST_F(SessionTest, AnUnpluggedBoxFailsLiveInputAndExchangesEndNormally) {
  box().faults().unplugged = true;
  EXPECT_EQ(KeyDown(4), -1);
  // Live input reports the failure as -1, but the text exchange still returns 0 and is only
  // counted among the unanswered exchanges.
  EXPECT_EQ(ShowLcdText(0, "x", 0, 0), 0);
  EXPECT_EQ(UnansweredExchanges(), 1u);
}

TEST_F(SessionTest, ASilentBoxCostsOneBoundedWaitAndIsReported) {
  box().faults().silent = true;
  std::uint32_t p1 = 1, p2 = 1, p3 = 1;
  auto start = Clock::now();
  EXPECT_EQ(MouseAdaptation(false, p1, p2, p3), -1);
  auto took = Clock::now() - start;
  // At least one full kAnswerWait and less than two, so the exchange waits once and does not
  // retry.
  EXPECT_GE(took, kAnswerWait);
  EXPECT_LT(took, 2 * kAnswerWait) << "one wait, not two";
  EXPECT_EQ(FormatMouseAdaptation(p1, p2, p3), "00000001-00000001-01") << "no zeros for a missing answer";
  EXPECT_EQ(UnansweredExchanges(), 1u);
  EXPECT_EQ(box().ReceivedCount(), 1u);  // the box got the request
}

TEST_F(SessionTest, AnAnswerThatCameTooLateIsNotTakenForTheNextOne) {
  // The answer arrives 200 ms after the link gave up, and the 300 ms sleep lets it land before the
  // next exchange. That exchange must still take its own answer (p3 of 7 from the virtual box's
  // block) rather than the stale one, and the unanswered count stays at 1.
  box().faults().answer_delay = kAnswerWait + milliseconds(200);
  EXPECT_EQ(ForceReportRate(4), 0);  // gives up; the box answers later
  EXPECT_EQ(UnansweredExchanges(), 1u);
  std::this_thread::sleep_for(milliseconds(300));
  box().faults().answer_delay = milliseconds(0);
  std::uint32_t p1 = 0, p2 = 0, p3 = 0;
  MouseAdaptation(false, p1, p2, p3);
  EXPECT_EQ(p3, 7u);  // the virtual box's own block, not the late setting answer
  EXPECT_EQ(UnansweredExchanges(), 1u);
}

TEST_F(SessionTest, TheTraceSeesEveryReportAndAnswer) {
  std::vector<std::string> seen;
  ReportObserver observer;
  // The written observer gets each report and the byte count written: 65 bytes, with the command
  // at index 2 (2 for the key report, 14 for the report-rate setting). Only the setting is
  // answered, with 64 bytes, so the key report gets no answer entry.
  observer.written = [&](std::span<const std::uint8_t> r, int n) {
    seen.push_back("> " + std::to_string(r.size()) + " " + std::to_string(r[2]) + " " + std::to_string(n));
  };
  observer.answered = [&](std::span<const std::uint8_t> a) { seen.push_back("< " + std::to_string(a.size())); };
  SetReportObserver(observer);
  KeyDown(4);
  ForceReportRate(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"> 65 2 65", "> 65 14 65", "< 64"}));
}

}  // namespace
}  // namespace pelmar::test
