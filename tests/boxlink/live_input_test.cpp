/*
 * Drives the live keyboard and mouse calls through tables of one-letter steps and checks every
 * report the virtual box received. Perform maps a step to its call and returns 99 for an unknown
 * letter, so a mistyped step fails the return check. Each case resets the link and calls SetUp
 * again, so key and button state does not carry from one case into the next. The last test shows
 * that, short of such a reset, this state survives a reopen and a failed write.
 */
#include "boxlink/live_input.h"

#include <gtest/gtest.h>

#include "tests/boxlink/box_fixture.h"

namespace pelmar::test {
namespace {

// a is the key code, the button value, the x of a move or the wheel amount; b is used only as the
// y of a move.
struct Step {
  char op;  // d down, u up, p press, m move, w wheel; l/M/r/1/2 the buttons
  std::int32_t a;
  std::int32_t b = 0;
};

int Perform(const Step& s) {
  switch (s.op) {
    case 'd': return KeyDown(s.a);
    case 'u': return KeyUp(s.a);
    case 'p': return KeyPress(s.a);
    case 'm': return MouseMove(s.a, s.b);
    case 'w': return MouseWheel(s.a);
    case 'l': return MouseLeft(s.a);
    case 'M': return MouseMiddle(s.a);
    case 'r': return MouseRight(s.a);
    case '1': return MouseSide1(s.a);
    case '2': return MouseSide2(s.a);
  }
  return 99;
}

std::vector<Step> TenKeysDown() {
  std::vector<Step> steps;
  for (int k = 4; k < 14; ++k) steps.push_back({'d', k});
  return steps;
}

// steps is taken by value, so the list from TenKeysDown is copied before more steps are appended.
std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
  steps.insert(steps.end(), more);
  return steps;
}

using LiveInputTest = BoxFixture;

// Each case ends with the bytes 5-15 (modifiers and ten slots) of the last report.
TEST_F(LiveInputTest, KeySlotsAndModifiers) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Bytes last;
  } cases[] = {
      {"one key", {{'d', 4}}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"modifier and key", {{'d', 0xE1}, {'d', 4}}, {0x02, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"modifier released", {{'d', 0xE1}, {'d', 4}, {'u', 0xE1}}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"all modifiers", {{'d', 0xE0}, {'d', 0xE7}, {'d', 0xE3}}, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"key down twice", {{'d', 4}, {'d', 4}}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"key down twice, up once", {{'d', 4}, {'d', 4}, {'u', 4}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"middle key up closes the gap", {{'d', 4}, {'d', 5}, {'d', 6}, {'u', 5}}, {0, 4, 6, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"up of a key not down", {{'d', 4}, {'u', 9}}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ten keys", TenKeysDown(), {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"eleventh key drops the oldest", Then(TenKeysDown(), {{'d', 20}}), {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20}},
      {"key 0 with a free slot", {{'d', 4}, {'d', 0}}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"key 0 with ten keys down", Then(TenKeysDown(), {{'d', 0}}), {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0}},
      {"low 8 bits: 260 is 4", {{'d', 260}}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"low 8 bits: 480 is left Control", {{'d', 480}}, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"low 8 bits on key up", {{'d', 4}, {'u', 260}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"press leaves nothing down", {{'d', 5}, {'p', 4}}, {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Modifier codes 0xE0..0xE7 set bits 0..7 of byte 5 instead of taking a slot, so 0xE0, 0xE3 and
  // 0xE7 give 0x89. Codes are cut to 8 bits, so 260 is key 4 and 480 (0x1E0) is left Control. The
  // ten slots keep keys in the order pressed; an eleventh key drops the oldest and the rest move
  // up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBoxLink();
    SetUp();
    std::size_t expected_reports = 0;
    for (const Step& s : c.steps) {
      EXPECT_EQ(Perform(s), 0);
      // A press sends two reports, down and then up; every other step sends one.
      expected_reports += s.op == 'p' ? 2 : 1;
    }
    ASSERT_EQ(Count(), expected_reports);
    EXPECT_EQ(Slice(Last(), 5, 15), c.last);
    for (const auto& r : box().Received()) {
      EXPECT_EQ(Slice(r, 0, 4), (Bytes{0x00, 0xBB, 0x02, 0x0C, 0x01}));
      EXPECT_EQ(Slice(r, 16, 64), Bytes(49, 0));
    }
  }
}

// Each case lists bytes 5-10 (buttons, x, y, wheel) of every report it sends.
TEST_F(LiveInputTest, MouseFieldsAndButtonBits) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Bytes> reports;
  } cases[] = {
      {"move", {{'m', -5, 10}}, {{0, 0xFB, 0xFF, 0x0A, 0x00, 0}}},
      {"move keeps 16 bits", {{'m', 70000, 0}}, {{0, 0x70, 0x11, 0, 0, 0}}},
      {"wheel back", {{'w', -1}}, {{0, 0, 0, 0, 0, 0xFF}}},
      {"wheel keeps 8 bits", {{'w', 200}}, {{0, 0, 0, 0, 0, 0xC8}}},
      {"move then wheel", {{'m', 3, 4}, {'w', 2}}, {{0, 3, 0, 4, 0, 0}, {0, 0, 0, 0, 0, 2}}},
      {"left", {{'l', 1}}, {{0x01, 0, 0, 0, 0, 0}}},
      {"middle is bit 1", {{'M', 1}}, {{0x02, 0, 0, 0, 0, 0}}},
      {"right is bit 2", {{'r', 1}}, {{0x04, 0, 0, 0, 0, 0}}},
      {"side 1", {{'1', 1}}, {{0x08, 0, 0, 0, 0, 0}}},
      {"side 2", {{'2', 1}}, {{0x10, 0, 0, 0, 0, 0}}},
      {"buttons add up and release one by one",
       {{'r', 1}, {'2', 7}, {'r', 0}},
       {{0x04, 0, 0, 0, 0, 0}, {0x14, 0, 0, 0, 0, 0}, {0x10, 0, 0, 0, 0, 0}}},
      {"256 releases (low 8 bits are 0)", {{'l', 1}, {'l', 256}}, {{0x01, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
      {"drag",
       {{'l', 1}, {'m', 10, 0}, {'l', 0}},
       {{0x01, 0, 0, 0, 0, 0}, {0x01, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
      {"a button clears the movement", {{'m', 9, 9}, {'M', 1}}, {{0, 9, 0, 9, 0, 0}, {0x02, 0, 0, 0, 0, 0}}},
  };
  // Each report carries the buttons in byte 5, x and y as 16-bit little-endian values in bytes
  // 6..9, and the wheel in byte 10. A move of -5, 10 gives FB FF 0A 00, and 70000 (0x11170) keeps
  // only 0x1170. Movement and wheel belong to their own report only, so a button report sends them
  // as zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBoxLink();
    SetUp();
    for (const Step& s : c.steps) EXPECT_EQ(Perform(s), 0);
    ASSERT_EQ(Count(), c.reports.size());
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      const auto& r = box().Received()[i];
      EXPECT_EQ(Slice(r, 5, 10), c.reports[i]) << "report " << i;
      EXPECT_EQ(Slice(r, 0, 4), (Bytes{0x00, 0xBB, 0x03, 0x07, 0x02}));
      EXPECT_EQ(Slice(r, 11, 64), Bytes(54, 0));
    }
  }
  EXPECT_TRUE(box().ProtocolErrors().empty());
}

TEST_F(LiveInputTest, KeysAndButtonsStayDownAcrossReconnectAndFailedReports) {
  KeyDown(4);
  MouseLeft(1);
  // Reopening the same box keeps the key and button already held down.
  ASSERT_EQ(OpenBox(sim::kSimulatedVid, sim::kSimulatedPid), 0);
  box().faults().short_write = true;
  EXPECT_EQ(KeyDown(5), -1);  // not sent, but the state has it
  box().faults().short_write = false;
  KeyDown(6);
  MouseMove(1, 2);
  // The box's keyboard holds 4, 5 and 6 in order even though key 5 was never delivered. The link
  // keeps its own state, and the next report carries all of it.
  EXPECT_EQ(Slice(box().Keyboard().keys, 0, 3), (Bytes{4, 5, 6, 0}));
  EXPECT_EQ(box().Mouse().buttons, 0x01);
}

}  // namespace
}  // namespace pelmar::test
