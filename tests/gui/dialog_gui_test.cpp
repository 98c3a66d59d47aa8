// pelmar --simulate on a private X server: the window, its layout and icon,
// Enter connecting (also from inside the script editor), live buttons and
// what reached the virtual box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <span>

#include "boxlink/logo_picture.h"
#include "boxlink/report_hex.h"
#include "host/control_table.h"
#include "tests/gui/gui_session.h"
#include "tests/support/read_out_text.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT

class DialogGui : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "xprop", "import"}) {
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed (tools/install-deps.sh)";
    }
  }

  // Starts the session and connects with Enter, checking the logo on the wire.
  void StartAndConnect(GuiSession& gui) {
    const std::string error = gui.Start();
    ASSERT_EQ(error, "");
    gui.Key("Return");
    ASSERT_TRUE(gui.WaitForReports(kPictureReports)) << gui.ProgramErrors();
    ExpectConnectedMessage(gui);
    ExpectLogoAt(gui.ReportLog(), 0);
  }

  // A message box appeared and was dismissed, and it was the connect's.
  static void ExpectConnectedMessage(GuiSession& gui) {
    const auto title = gui.DismissMessage();
    ASSERT_TRUE(title.has_value()) << "no message after the connect";
    EXPECT_EQ(*title, "") << "the success message has an empty caption";
    ASSERT_FALSE(gui.Messages().empty());
    EXPECT_EQ(gui.Messages().back(), kConnectedMessage);
  }

  static void ExpectLogoAt(const std::vector<std::string>& log, std::size_t first) {
    ASSERT_GE(log.size(), first + kPictureReports);
    EXPECT_EQ(log[first].substr(0, 17), "00 BB 04 40 40 40");
    const auto logo = LogoPicture();
    for (std::size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(log[first + 1 + i], "00 " + ReportHex(logo.subspan(i * 64, 64))) << "data report " << i;
    }
  }

  // Replaces the text of a one-line edit.
  static void Retype(GuiSession& gui, ControlId edit, const std::string& text) {
    gui.Click(edit);
    gui.Key("ctrl+a");
    gui.Type(text);
  }

  static void ExpectCleanExit(GuiSession& gui) {
    EXPECT_EQ(gui.Close(), 0);
    const std::string errors = gui.ProgramErrors();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
  }

  static constexpr std::size_t kPictureReports = 17;
  // Message log lines: the caption, a tab, the text.
  static constexpr const char* kConnectedMessage = "\tzandor连接成功";
};

TEST_F(DialogGui, WindowTitleIconAndLayout) {
  GuiSession gui("layout");
  ASSERT_EQ(gui.Start(), "");
  EXPECT_EQ(gui.Title(gui.Window()), kDialogCaption);
  const std::string icon = gui.IconProperty();
  for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)"}) {
    EXPECT_NE(icon.find(size), std::string::npos) << size;
  }

  // Every control where the table puts it: dialog units scaled by the
  // client area's pixels per unit.
  const double x_scale = gui.Client().width / double(kDialogWidthDu);
  const double y_scale = gui.Client().height / double(kDialogHeightDu);
  EXPECT_GT(x_scale, 1.0);
  for (const ControlRow& c : ControlTable()) {
    if (c.id == kIdNone) continue;
    SCOPED_TRACE(std::to_string(c.id));
    ASSERT_EQ(gui.Controls().count(c.id), 1u);
    const Rect r = gui.Controls().at(c.id);
    EXPECT_NEAR(r.x, c.x * x_scale, 1.5);
    EXPECT_NEAR(r.y, c.y * y_scale, 1.5);
    EXPECT_NEAR(r.width, c.width * x_scale, 1.5);
    if (c.kind != ControlKind::kChoice) {
      EXPECT_NEAR(r.height, c.height * y_scale, 1.5);
    }
    EXPECT_LE(r.x + r.width, gui.Client().width);
    EXPECT_LE(r.y + r.height, gui.Client().height);
  }
  gui.Screenshot("start");
  EXPECT_TRUE(gui.ReportLog().empty()) << "nothing reaches the box before a connect";
  ExpectCleanExit(gui);
}

TEST_F(DialogGui, EnterConnectsAndLiveButtonsReachTheBox) {
  GuiSession gui("live");
  StartAndConnect(gui);

  // "a4" typed into a digits-only edit leaves 4: key 4 down, then up.
  Retype(gui, kIdPressCode, "a4");
  gui.Click(kIdPress);
  ASSERT_TRUE(gui.WaitForReports(kPictureReports + 2));
  auto log = gui.ReportLog();
  EXPECT_EQ(log[17].substr(0, 20), "00 BB 02 0C 01 00 04");
  EXPECT_EQ(log[18].substr(0, 20), "00 BB 02 0C 01 00 00");

  // The move edits take a sign: X = -5 is FB FF on the wire.
  Retype(gui, kIdMoveX, "-5");
  Retype(gui, kIdMoveY, "3");
  gui.Click(kIdMove);
  ASSERT_TRUE(gui.WaitForReports(kPictureReports + 3));
  log = gui.ReportLog();
  EXPECT_EQ(log[19].substr(0, 32), "00 BB 03 07 02 00 FB FF 03 00 00");

  // Enter inside the script editor connects again; Ctrl+Enter starts a line.
  gui.Click(kIdEditor);
  gui.Type("press(4)");
  gui.Key("ctrl+Return");
  gui.Type("up(4)");
  gui.Key("Return");
  ASSERT_TRUE(gui.WaitForReports(kPictureReports * 2 + 3));
  ExpectConnectedMessage(gui);
  ExpectLogoAt(gui.ReportLog(), 20);
  // The Ctrl+Enter made a new line in the editor.
  EXPECT_EQ(gui.ControlText(kIdEditor), "press(4)\nup(4)");

  // So does Enter in a one-line edit.
  gui.Click(kIdVidPid);
  gui.Key("Return");
  ASSERT_TRUE(gui.WaitForReports(kPictureReports * 3 + 3));
  ExpectConnectedMessage(gui);
  ExpectLogoAt(gui.ReportLog(), 37);

  gui.Screenshot("connected");
  ExpectCleanExit(gui);
}

// Without a browser that can open it, a link says so once, in the dialog's
// language; the toolkit adds no English error box of its own.
TEST_F(DialogGui, ALinkThatCannotBeOpenedSaysSoOnce) {
  GuiSession gui("link");
  ASSERT_EQ(gui.Start({{"BROWSER", "false"}}), "");
  gui.Click(kIdHomeLink);
  const auto title = gui.DismissMessage();
  if (!title.has_value()) GTEST_SKIP() << "a browser opened the link";
  EXPECT_EQ(*title, "pelmar");
  const auto messages = gui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("pelmar\t无法打开：file://")) << messages[0];
  EXPECT_FALSE(gui.WaitForWindow("Pelmar Error", std::chrono::milliseconds(1500)).has_value());
  ExpectCleanExit(gui);
}

// Reports in the log whose command code (third byte) is `code`.
std::size_t CountCommand(const std::vector<std::string>& log, const std::string& code) {
  std::size_t n = 0;
  for (const std::string& line : log) {
    if (line.rfind("00 BB " + code + " ", 0) == 0) ++n;
  }
  return n;
}

TEST_F(DialogGui, ScriptDownloadAndReadOut) {
  GuiSession gui("script");
  StartAndConnect(gui);

  // The name edit refuses an 11th byte with a message and keeps the ten.
  Retype(gui, kIdScriptName, "abcdefghijk");
  const auto refusal = gui.DismissMessage();
  ASSERT_TRUE(refusal.has_value()) << "no refusal of the 11th byte";
  EXPECT_EQ(gui.Messages().back(), "pelmar\t输入的字符请不要多于 10 个。");
  EXPECT_EQ(gui.ControlText(kIdScriptName), "abcdefghij");

  gui.Click(kIdEditor);
  gui.Type("press(4)");
  gui.Key("ctrl+Return");
  gui.Type("up(4)");
  gui.Click(kIdDownload);
  const auto title = gui.DismissMessage();
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "pelmar");
  EXPECT_EQ(gui.Messages().back(), "pelmar\t脱机脚本烧录成功！");
  auto log = gui.ReportLog();
  EXPECT_EQ(CountCommand(log, "09"), 6u) << "the directory read";
  EXPECT_EQ(CountCommand(log, "0A"), 3u) << "one 128-byte chunk in three parts";
  EXPECT_EQ(CountCommand(log, "0B"), 2u) << "header and group entry";
  // The entry's Name (request bytes 25-36) holds the ten bytes that fitted.
  EXPECT_EQ(log.back().substr(25 * 3, 10 * 3 - 1), "61 62 63 64 65 66 67 68 69 6A");

  gui.Click(kIdReadStore);
  ASSERT_TRUE(gui.WaitUntilReports([](const std::vector<std::string>& l) { return CountCommand(l, "09") == 12; }));
  gui.Screenshot("read-out");
  // The read-out replaces the editor's text: the simulated box's store with
  // the one chunk just written into group 1.
  EXPECT_EQ(gui.ControlText(kIdEditor),
            ReadOutText(128, "\tindex[1]：[abcdefghij] \n\t\tonoff[1] \n\t\tStartAddr[00000000] \n\t\tlength[32 int]\n" +
                                 FreeGroups(2)));

  // A script that does not compile writes nothing.
  gui.Click(kIdClear);
  gui.Click(kIdEditor);
  gui.Type("jump(1)");
  gui.Click(kIdDownload);
  ASSERT_TRUE(gui.DismissMessage().has_value());
  EXPECT_EQ(gui.Messages().back(), "pelmar\tstr中存在无法解析的字符。编译不通过");
  log = gui.ReportLog();
  EXPECT_EQ(CountCommand(log, "0A"), 3u);
  EXPECT_EQ(CountCommand(log, "09"), 18u);
  ExpectCleanExit(gui);
}

TEST(PelmarProgram, UsageAndNoDisplay) {
  const std::string pelmar = std::string(std::getenv("PELMAR_BUILD_DIR")) + "/bin/pelmar";
  const std::map<std::string, std::string> no_display{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                                      {"ASAN_OPTIONS", "detect_leaks=0"}};
  EXPECT_EQ(RunCommand({pelmar, "--simulate"}, no_display).status, 1) << "a clear error, not a crash";
  EXPECT_EQ(RunCommand({pelmar, "--fast"}, no_display).status, 64);
  const CommandResult help = RunCommand({pelmar, "--help"}, no_display);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--simulate"), std::string::npos);
}

}  // namespace
}  // namespace pelmar::test
