/*
 * Tests PreviewScript, which walks compiled words while keeping a running earliest and latest
 * time. PreviewText renders the result as a table and PreviewJson renders it as a list.
 */
#include "scripts/script_preview.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// The buffer is static, so every call reuses and overwrites the same storage. A positive result is
// the word count, and std::max turns a failed compile into an empty vector after the EXPECT has
// reported it.
std::vector<ScriptWord> Compiled(const std::string& text) {
  static ScriptWordBuffer buffer;
  const CompileResult r = CompileScript(text, buffer);
  EXPECT_GT(r.result, 0) << text;
  return {buffer.words.begin(), buffer.words.begin() + std::max(r.result, 0)};
}

// Waits add their bounds to the running range; input takes no time of its own.
TEST(ScriptPreview, TimelineInWords) {
  // Each line shows the time before it runs. After delay(100,200) and delay(300,50) the total is
  // 100+50 = 150 to 200+300 = 500, so the earliest time adds the smaller bound of a wait and the
  // latest adds the larger.
  const ScriptPreview p = PreviewScript(Compiled(
      "down(225)\r\npress(4)\r\ndelay(100,200)\r\nmove(-5,10)\r\nright(1)\r\nwheel(-1)\r\nright(0)\r\n"
      "delay(300,50)\r\nup(225)\r\nside2(7)\r\n"));
  EXPECT_EQ(PreviewText(p),
            "  line  time (ms)  what the box does\n"
            "     1          0  key down Left Shift\n"
            "     2          0  key press A (down and up)\n"
            "     3          0  wait 100-200 ms\n"
            "     4    100-200  move -5, 10\n"
            "     5    100-200  right button down\n"
            "     6    100-200  wheel -1\n"
            "     7    100-200  right button up\n"
            "     8    100-200  wait 300-50 ms\n"
            "     9    150-500  key up Left Shift\n"
            "    10    150-500  side 2 button down\n"
            "total 150-500 ms\n");
}

// Each object carries the line number, the times, the action and that action's own fields, here
// the key name with its usage number, the wait bounds, or the button.
TEST(ScriptPreview, JsonListEndsWithTheTotal) {
  const ScriptPreview p = PreviewScript(Compiled("press(40)\r\ndelay(1000,3000)\r\nmiddle(1)\r\n"));
  EXPECT_EQ(PreviewJson(p),
            "[\n"
            "  {\"line\": 1, \"earliest_ms\": 0, \"latest_ms\": 0, \"action\": \"key press\", \"key\": \"Enter\", "
            "\"usage\": 40},\n"
            "  {\"line\": 2, \"earliest_ms\": 0, \"latest_ms\": 0, \"action\": \"wait\", \"min_ms\": 1000, "
            "\"max_ms\": 3000},\n"
            "  {\"line\": 3, \"earliest_ms\": 1000, \"latest_ms\": 3000, \"action\": \"button down\", \"button\": "
            "\"middle\"},\n"
            "  {\"action\": \"end\", \"earliest_ms\": 1000, \"latest_ms\": 3000}\n"
            "]\n");
}

// The longest script of the longest waits does not overflow its total, and
// a word from elsewhere is named, not guessed at.
TEST(ScriptPreview, LongestWaitsAndForeignWords) {
  // The capacity count of identical words, each of which the preview counts as a 4095 ms wait; the
  // expected totals are computed as unsigned long long.
  const std::vector<ScriptWord> waits(kScriptWordCapacity, 0xFFFFFFDEu);
  const ScriptPreview p = PreviewScript(waits);
  EXPECT_EQ(p.total_earliest_ms, 4095ull * kScriptWordCapacity);
  EXPECT_EQ(p.total_latest_ms, 4095ull * kScriptWordCapacity);
  // Both renderings name the word in hex with eight digits.
  const ScriptPreview foreign = PreviewScript(std::vector<ScriptWord>{0x00000004});
  EXPECT_NE(PreviewText(foreign).find("word 0x00000004 that no script line gives"), std::string::npos);
  EXPECT_NE(PreviewJson(foreign).find("\"action\": \"unknown\", \"word\": \"0x00000004\""), std::string::npos);
}

}  // namespace
}  // namespace pelmar
