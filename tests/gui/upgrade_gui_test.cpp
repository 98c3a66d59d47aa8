// The firmware upgrade in pelmar --simulate on a private X server: the
// instructions, the progress window while the virtual bootloader is awaited
// and flashed, the result message; Cancel in the progress window, and the
// program closed during the wait.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/control_ids.h"
#include "tests/gui/gui_session.h"

namespace pelmar::test {
namespace {

using std::chrono::milliseconds;

constexpr char kInstructionsCaption[] = "烧录方法:";
constexpr char kProgressCaption[] = "固件升级";
constexpr char kResultCaption[] = "pelmar";
constexpr milliseconds kWindowLimit{10000};
constexpr milliseconds kUpgradeLimit{60000};  // the bootloader's polls and the flash, sanitizers included

class UpgradeGui : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "xprop", "import"}) {
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed (tools/install-deps.sh)";
    }
  }

  // The simulated firmware folder pelmar named on stderr.
  static std::string SimulatedFolder(const GuiSession& gui) {
    const std::string errors = gui.ProgramErrors();
    const std::string lead = "firmware file in ";
    const auto at = errors.find(lead);
    if (at == std::string::npos) return {};
    const auto start = at + lead.size();
    const auto end = errors.find(' ', start);
    return end == std::string::npos ? std::string() : errors.substr(start, end - start);
  }

  static void ExpectCleanExit(GuiSession& gui) {
    const std::string folder = SimulatedFolder(gui);
    EXPECT_FALSE(folder.empty()) << gui.ProgramErrors();
    EXPECT_EQ(gui.Close(), 0);
    const std::string errors = gui.ProgramErrors();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the simulated firmware folder outlived pelmar";
  }
};

TEST_F(UpgradeGui, UpgradeReachesItsResult) {
  GuiSession gui("upgrade");
  ASSERT_EQ(gui.Start(), "");
  gui.Click(host::kIdUpgrade);
  ASSERT_TRUE(gui.WaitForWindow(kInstructionsCaption, kWindowLimit)) << gui.ProgramErrors();
  gui.Screenshot("instructions");
  ASSERT_TRUE(gui.Dismiss(kInstructionsCaption, "Return", kWindowLimit));

  // The virtual bootloader takes a few polls to appear: the progress window waits.
  ASSERT_TRUE(gui.WaitForWindow(kProgressCaption, kWindowLimit)) << gui.ProgramErrors();
  gui.Screenshot("progress");
  ASSERT_TRUE(gui.WaitForWindow(kResultCaption, kUpgradeLimit)) << gui.ProgramErrors();
  gui.Screenshot("result");
  EXPECT_TRUE(gui.WaitUntilGone(kProgressCaption, kWindowLimit)) << "the progress window outlives the result";
  const auto messages = gui.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind(std::string(kInstructionsCaption) + "\t1、拔掉盒子所有线缆\\r\\n", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], std::string(kResultCaption) + "\t升级成功！");
  ASSERT_TRUE(gui.Dismiss(kResultCaption, "Return", kWindowLimit));
  ExpectCleanExit(gui);
}

TEST_F(UpgradeGui, CancelAndClosingDuringTheWait) {
  GuiSession gui("upgrade-cancel");
  // A bootloader that never shows up within the test.
  ASSERT_EQ(gui.Start({{"TRELVIISP_VIRTUAL_USB", "series=0x14,type=0x3F,flash=0x10000,appear=1000000"}}), "");
  gui.Click(host::kIdUpgrade);
  ASSERT_TRUE(gui.Dismiss(kInstructionsCaption, "Return", kWindowLimit)) << gui.ProgramErrors();
  ASSERT_TRUE(gui.WaitForWindow(kProgressCaption, kWindowLimit));
  EXPECT_TRUE(gui.Dismiss(kProgressCaption, "Escape", kWindowLimit)) << "Cancel did not end the wait";
  gui.Screenshot("cancelled");
  const auto messages = gui.Messages();
  ASSERT_EQ(messages.size(), 1u) << "a cancel shows no message";
  EXPECT_EQ(messages[0].rfind(std::string(kInstructionsCaption) + "\t1、拔掉盒子所有线缆\\r\\n", 0), 0u) << messages[0];

  // The button is back: a second press shows the instructions again; the
  // program then ends cleanly in the middle of the wait.
  gui.Click(host::kIdUpgrade);
  ASSERT_TRUE(gui.Dismiss(kInstructionsCaption, "Return", kWindowLimit));
  ASSERT_TRUE(gui.WaitForWindow(kProgressCaption, kWindowLimit));
  ExpectCleanExit(gui);
}

}  // namespace
}  // namespace pelmar::test
