// The virtual box's window of pelmar --simulate on a private X server: LCD
// text and a key sent from the dialog show up in it, the LCD pixel for pixel
// as the virtual box draws the text. Its screenshot is the README's.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "host/control_ids.h"
#include "platform/picture_file.h"
#include "sim/virtual_box/virtual_box.h"
#include "tests/gui/gui_session.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Item(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

// The LCD as the virtual box draws an LCD text (mode 0xFF).
sim::VirtualBox BoxShowing(const std::string& text) {
  sim::VirtualBox box(0x6688, 0x2021, 1024);
  sim::BoxReport report{0xBB, 0x07, 0x70, 0xFF};
  std::copy(text.begin(), text.end(), report.begin() + 6);
  box.Receive(report);
  return box;
}

TEST(BoxWindowGui, ShowsLcdTextAndKeysSentFromTheDialog) {
  for (const char* program : {"Xvfb", "xdotool", "xprop", "import"}) {
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed (tools/install-deps.sh)";
  }
  GuiSession gui("box-window");
  ASSERT_EQ(gui.Start(), "");
  ASSERT_TRUE(gui.WaitUntilBoxWindow([](const auto& s) { return Item(s, "lcd") == "blank"; })) << gui.ProgramErrors();

  gui.Key("Return");  // connect: the logo
  ASSERT_TRUE(gui.DismissMessage().has_value());
  ASSERT_TRUE(gui.WaitUntilBoxWindow([](const auto& s) { return Item(s, "lcd") == "picture" && Has(s, "log LCD picture"); }));

  // A script downloaded into group 1 shows in the store's rows.
  gui.Click(kIdEditor);
  gui.Type("press(4)");
  gui.Key("ctrl+Return");
  gui.Type("delay(100,200)");
  gui.Click(kIdDownload);
  ASSERT_TRUE(gui.DismissMessage().has_value());
  ASSERT_TRUE(gui.WaitUntilBoxWindow([](const auto& s) {
    return Has(s, "group\t1\tconfig1\t32 words (128 bytes)\t1.左键按下\t1.暂停等待触发条件结束");
  })) << gui.BoxWindowState().size();

  // The LCD text button with the dialog's initial mode -1 and text "zandor".
  gui.Click(kIdLcdText);
  ASSERT_TRUE(gui.WaitUntilBoxWindow([](const auto& s) { return Item(s, "lcd") == "text 'zandor' (mode FF)"; }));
  EXPECT_TRUE(Has(gui.BoxWindowState(), "log LCD text 'zandor' (mode FF)"));

  // A key held shows by name while down; a press is down and up in the log.
  gui.Click(kIdDownCode);
  gui.Key("ctrl+a");
  gui.Type("225");
  gui.Click(kIdDown);
  ASSERT_TRUE(gui.WaitUntilBoxWindow([](const auto& s) { return Item(s, "keys") == "Left Shift"; }));
  gui.Click(kIdPressCode);
  gui.Key("ctrl+a");
  gui.Type("4");
  gui.Click(kIdPress);
  ASSERT_TRUE(gui.WaitUntilBoxWindow([](const auto& s) { return Has(s, "log key up A"); }));
  const std::vector<std::string> state = gui.BoxWindowState();
  const std::vector<std::string> tail(state.end() - 3, state.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"log key down Left Shift", "log key down A", "log key up A"}));
  EXPECT_EQ(Item(state, "keys"), "Left Shift");
  EXPECT_EQ(Item(state, "store"), "128 of 65536 bytes used");
  EXPECT_EQ(Item(state, "switching"), "previous 8.侧键1按下, next 16.侧键2按下, pause/run 4.中键按下");

  // The LCD on the screen, dot by dot, is the text as the box draws it.
  std::istringstream where(Item(state, "lcd_screen"));
  int left = 0, top = 0, pitch = 0, dot = 0;
  where >> left >> top >> pitch >> dot;
  ASSERT_GT(pitch, 0);
  const PictureRead shot = ReadPictureFile(gui.Screenshot("screen"));
  ASSERT_TRUE(shot.ok) << shot.message;
  const sim::VirtualBox expected = BoxShowing("zandor");
  int lit = 0;
  for (int y = 0; y < sim::kLcdHeight; ++y) {
    for (int x = 0; x < sim::kLcdWidth; ++x) {
      const std::size_t at =
          4 * (static_cast<std::size_t>(top + y * pitch) * static_cast<std::size_t>(shot.picture.width) +
               static_cast<std::size_t>(left + x * pitch));
      ASSERT_LT(at, shot.picture.rgba.size());
      const bool dark = shot.picture.rgba[at] < 0x80;
      ASSERT_EQ(dark, expected.ScreenPixel(x, y)) << "LCD pixel " << x << "," << y;
      lit += dark ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 50) << "the text is drawn";
  gui.ScreenshotWindow(gui.BoxWindow(), "window");

  EXPECT_EQ(gui.Close(), 0);
  const std::string errors = gui.ProgramErrors();
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

}  // namespace
}  // namespace pelmar::test
