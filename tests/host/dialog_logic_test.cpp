/*
 * Tests DialogLogic over the fixture's fake view and simulated box. Each test calls the dialog's
 * handlers directly, such as OnCommand, OnSelectionChange, OnEditorEnter and OnLink. It then
 * checks what the view shows (texts, list items, enabled states, messages, opened addresses)
 * against what the virtual box received, shows or stores. The cases cover the initial state,
 * connects with good and bad VID/PID text, silent and not-allowed boxes, the live input buttons,
 * LCD text and picture, the adaptation block, report rate, script name length and README links.
 */
#include "host/dialog_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "boxlink/logo_picture.h"
#include "host/control_table.h"
#include "host/dialog_lists.h"
#include "platform/byte_order.h"
#include "tests/host/dialog_fixture.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT: control ids read better unqualified here

using DialogLogicTest = DialogFixture;

// Ending of the error shown when no box matches; the message text is the typed VID/PID followed by
// this.
constexpr char kNoBoxTail[] = " 无法找到此设备，请查看LCD上的VID和PID";

TEST_F(DialogLogicTest, InitialState) {
  // Box controls off, everything else on.
  EXPECT_TRUE(AllBoxControls(false));
  // Every control in the table that is not a box control must start enabled; kIdNone rows are
  // skipped.
  for (const ControlRow& c : ControlTable()) {
    if (c.id == kIdNone) continue;
    const bool box_control = std::find(kBoxControls.begin(), kBoxControls.end(), c.id) != kBoxControls.end();
    if (!box_control) {
      EXPECT_TRUE(view_.IsEnabled(c.id)) << c.id;
    }
  }
  EXPECT_EQ(logic_.connected(), 0);

  const std::map<ControlId, std::string> texts{
      {kIdVidPid, "66882021"}, {kIdPressCode, "0"},  {kIdMoveX, "0"},         {kIdMoveY, "0"},
      {kIdDownCode, "0"},      {kIdUpCode, "0"},     {kIdLeftState, "0"},     {kIdRightState, "0"},
      {kIdMiddleState, "0"},   {kIdSide1State, "0"}, {kIdSide2State, "0"},    {kIdWheelAmount, "0"},
      {kIdDelayMin, "0"},      {kIdDelayMax, "0"},   {kIdScriptName, "config1"}, {kIdLcdMode, "-1"},
      {kIdLcdTextEdit, "zandor"}, {kIdAdaptValue, "0"},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(view_.Text(id), text) << id;
  EXPECT_EQ(view_.Text(kIdEditor), "");

  // The four trigger lists share one item list of 32 entries, where the last four are empty
  // strings, but each starts on its own selection.
  const struct {
    ControlId id;
    int selection;
  } combos[] = {{kIdTrigger, 0}, {kIdPreviousCombo, 7}, {kIdNextCombo, 15}, {kIdPauseCombo, 3}};
  for (const auto& c : combos) {
    const auto& items = view_.items[c.id];
    ASSERT_EQ(items.size(), 32u) << c.id;
    EXPECT_EQ(items[0], "1.左键按下");
    EXPECT_EQ(items[27], "31.侧键2+侧键1+中+右+左键按下");
    for (std::size_t i = 28; i < 32; ++i) EXPECT_EQ(items[i], "") << c.id << " item " << i;
    EXPECT_EQ(view_.Selection(c.id), c.selection) << c.id;
  }
  EXPECT_EQ(view_.items[kIdGroup], (std::vector<std::string>{"第1组", "第2组", "第3组", "第4组", "第5组"}));
  EXPECT_EQ(view_.items[kIdAfterRun], (std::vector<std::string>{"1.暂停等待触发条件结束", "2.循环执行当前脚本"}));
  EXPECT_EQ(view_.items[kIdReportRate],
            (std::vector<std::string>{"默认跟随", "125Hz", "200Hz", "250Hz", "500Hz", "1000Hz"}));
  for (ControlId id : {kIdGroup, kIdAfterRun, kIdReportRate}) EXPECT_EQ(view_.Selection(id), 0) << id;

  EXPECT_TRUE(view_.messages.empty());
  // The fixture only initialises the dialog, so no report may have reached the box yet.
  EXPECT_EQ(box().ReceivedCount(), 0u) << "nothing goes to the box before a connect";
}

TEST_F(DialogLogicTest, TheTwentyBoxControlsSwitchInTheirOrder) {
  // Middle (1017) comes before right (1015), "Delay" (1030) after the LCD text
  // button, read-out (1039) before erase (1038).
  const std::vector<int> order = {1002, 1004, 1006, 1008, 1013, 1017, 1015, 1020, 1022, 1024,
                                  1033, 1030, 1035, 1039, 1038, 1041, 1045, 1063, 1064, 1073};
  // Both directions use the same order: enable_calls records each EnableBoxControls step as an id
  // and its state.
  for (bool enable : {true, false}) {
    view_.enable_calls.clear();
    logic_.EnableBoxControls(enable);
    std::vector<int> ids;
    for (const auto& [id, on] : view_.enable_calls) {
      ids.push_back(id);
      EXPECT_EQ(on, enable) << id;
    }
    EXPECT_EQ(ids, order);
  }
}

TEST_F(DialogLogicTest, ConnectFlow) {
  struct Case {
    const char* vid_pid;
    bool connects;
  } cases[] = {
      {"66882021", true},  {"6688202", false}, {"668820211", false}, {"6688202G", false},
      {"12345678", false}, {"66882021", true}, {"", false},
  };
  // Covers exactly eight hex digits against seven, nine, a non-hex 'G', an unknown identity and
  // empty text. The repeated good identity shows that a connect still works after failures.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vid_pid);
    view_.messages.clear();
    const int pictures_before = box().PicturesShown();
    int pictures_at_message = -1;
    // Records how many pictures the box had shown at the moment the message appeared, so the test
    // can check that the logo was sent first.
    view_.on_message = [&](const ShownMessage&) { pictures_at_message = box().PicturesShown(); };
    view_.SetText(kIdVidPid, c.vid_pid);
    logic_.OnCommand(kIdConnect);
    ASSERT_EQ(view_.messages.size(), 1u);
    if (c.connects) {
      EXPECT_EQ(view_.messages[0].text, "zandor连接成功");
      EXPECT_EQ(view_.messages[0].caption, "");
      EXPECT_EQ(pictures_at_message, pictures_before + 1) << "the logo goes out before the message";
      EXPECT_TRUE(std::equal(box().LcdFrame().begin(), box().LcdFrame().end(), LogoPicture().begin()));
      EXPECT_EQ(logic_.connected(), 1);
      EXPECT_TRUE(AllBoxControls(true));
    } else {
      // The text is echoed as typed: "6688202" gives "6688202" followed by the tail, and empty
      // text gives the tail alone.
      EXPECT_EQ(view_.messages[0].text, std::string(c.vid_pid) + kNoBoxTail);
      EXPECT_EQ(view_.messages[0].caption, "错误");
      EXPECT_EQ(box().PicturesShown(), pictures_before);
      EXPECT_EQ(logic_.connected(), 0);
      EXPECT_TRUE(AllBoxControls(false)) << "a failed connect disables the box controls again";
    }
  }
  EXPECT_TRUE(box().ProtocolErrors().empty());
}

TEST_F(DialogLogicTest, ConnectingToABoxThatDoesNotAnswerSaysSoWithinOneWait) {
  struct Case {
    const char* what;
    bool connect_first;  // a box that answered once and has gone silent since
    sim::Faults faults;
  } cases[] = {
      {"silent box", false, {.silent = true}},
      {"answers later than the wait", false, {.answer_delay = kAnswerWait + std::chrono::milliseconds(200)}},
      {"fell silent after a good connect", true, {.silent = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown then SetUp gives each case a fresh box and dialog; TearDown also checks that the
    // previous case caused no protocol errors.
    TearDown();
    SetUp();
    view_.messages.clear();
    if (c.connect_first) Connect();
    box().faults() = c.faults;
    const auto start = std::chrono::steady_clock::now();
    logic_.OnCommand(kIdConnect);
    // Staying under two answer waits shows that the connect gives up after one wait and does not
    // wait once for each picture report.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * kAnswerWait) << "one answer wait, not one per report";
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].text, "盒子没有应答，请重新插拔盒子后再连接");
    EXPECT_EQ(view_.messages[0].caption, "错误");
    EXPECT_EQ(view_.messages[0].icon, MessageIcon::kError);
    // Only the first report of the logo reaches the box before the connect gives up.
    EXPECT_EQ(box().Received().size(), 1u) << "the picture stops at its header";
    EXPECT_EQ(logic_.connected(), 0);
    EXPECT_TRUE(AllBoxControls(false));
  }
}

TEST_F(DialogLogicTest, ConnectWithPrefixedVidPid) {
  // "0x123456" shows as "0X123456" in the upper-case edit: VID 0x0012, PID 0x3456.
  sim::VirtualBox& other = sim_.backend->AddBox(0x0012, 0x3456, sim::kSimulatedRomBytes);
  view_.SetText(kIdVidPid, "0X123456");
  logic_.OnCommand(kIdConnect);
  EXPECT_EQ(logic_.connected(), 1);
  // Only the added box at 0x0012/0x3456 receives the logo; the default box gets nothing.
  EXPECT_EQ(other.PicturesShown(), 1);
  EXPECT_EQ(box().PicturesShown(), 0);
}

TEST_F(DialogLogicTest, ConnectToABoxThatMayNotBeOpenedSaysHowToAllowIt) {
  Connect();
  // The box answered once; now opening it is refused, and the message names the device path and
  // the rules file that grants access.
  box().faults().not_allowed = true;
  logic_.OnCommand(kIdConnect);
  ASSERT_EQ(view_.messages.size(), 1u);
  const std::string& text = view_.messages[0].text;
  EXPECT_TRUE(text.starts_with("66882021 找到了此设备，但当前用户无权打开 sim:box0/vendor。")) << text;
  EXPECT_NE(text.find("70-pelmar.rules"), std::string::npos) << text;
  EXPECT_EQ(view_.messages[0].caption, "错误");
  EXPECT_EQ(logic_.connected(), 0);
  EXPECT_TRUE(AllBoxControls(false));
}

TEST_F(DialogLogicTest, EnterInTheEditorConnects) {
  view_.SetText(kIdEditor, "press(4)\n");
  // Enter in the editor starts a connect and leaves the editor's text as it was.
  logic_.OnEditorEnter();
  EXPECT_EQ(logic_.connected(), 1);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "zandor连接成功");
  EXPECT_EQ(view_.Text(kIdEditor), "press(4)\n") << "Enter starts no new line";
}

TEST_F(DialogLogicTest, VidPidChangeDisablesAndReconnectUsesTheNewIdentity) {
  Connect();
  view_.SetText(kIdVidPid, "12345678");
  logic_.OnCommand(kIdChangeVidPid);
  ASSERT_EQ(box().Received().size(), 1u);
  const auto& r = box().Received().back();
  // Bytes 4 to 11 hold VID 0x1234 and PID 0x5678 from "12345678", each as a four-byte
  // little-endian value.
  EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 4, r.begin() + 12),
            (std::vector<std::uint8_t>{0x34, 0x12, 0x00, 0x00, 0x78, 0x56, 0x00, 0x00}));
  EXPECT_TRUE(AllBoxControls(false));
  EXPECT_EQ(logic_.connected(), 1) << "the flag stays; only the controls go off";
  EXPECT_TRUE(view_.messages.empty());

  logic_.OnCommand(kIdConnect);
  EXPECT_EQ(logic_.connected(), 1);
  EXPECT_TRUE(AllBoxControls(true));
}

TEST_F(DialogLogicTest, VidPidChangeWithABadTextDoesNothing) {
  Connect();
  // Seven digits, a non-hex 'G' and nine digits are each refused without a report or a message.
  for (const char* text : {"1234567", "1234567G", "123456789"}) {
    view_.SetText(kIdVidPid, text);
    logic_.OnCommand(kIdChangeVidPid);
  }
  EXPECT_EQ(box().Received().size(), 0u);
  EXPECT_TRUE(AllBoxControls(true));
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(DialogLogicTest, LiveButtonsSendTheirFields) {
  Connect();
  struct Case {
    ControlId button;
    ControlId field;
    const char* text;
    std::size_t reports;
    std::function<bool(const sim::VirtualBox&)> check;
  } cases[] = {
      {kIdDown, kIdDownCode, "225", 1, [](auto& b) { return b.Keyboard().modifiers == 0x02; }},
      {kIdUp, kIdUpCode, "225", 1, [](auto& b) { return b.Keyboard().modifiers == 0; }},
      {kIdPress, kIdPressCode, "4", 2,
       [](auto& b) { return b.KeyboardHistory().end()[-2].keys[0] == 4 && b.Keyboard().keys[0] == 0; }},
      {kIdPress, kIdPressCode, "", 2, [](auto& b) { return b.KeyboardHistory().end()[-2].keys[0] == 0; }},
      {kIdMove, kIdMoveY, "-3", 1, [](auto& b) { return b.Mouse().x == 4464 && b.Mouse().y == -3; }},
      {kIdLeft, kIdLeftState, "1", 1, [](auto& b) { return b.Mouse().buttons == 0x01; }},
      {kIdMiddle, kIdMiddleState, "1", 1, [](auto& b) { return b.Mouse().buttons == 0x03; }},
      {kIdRight, kIdRightState, "1", 1, [](auto& b) { return b.Mouse().buttons == 0x07; }},
      {kIdSide1, kIdSide1State, "1", 1, [](auto& b) { return b.Mouse().buttons == 0x0F; }},
      {kIdSide2, kIdSide2State, "1", 1, [](auto& b) { return b.Mouse().buttons == 0x1F; }},
      {kIdLeft, kIdLeftState, "0", 1, [](auto& b) { return b.Mouse().buttons == 0x1E; }},
      {kIdWheel, kIdWheelAmount, "-1", 1, [](auto& b) { return b.Mouse().wheel == -1; }},
      {kIdDelay, kIdDelayMin, "100", 0, [](auto&) { return true; }},  // a caption, no action
  };
  // 70000 is 0x11170, whose low 16 bits 0x1170 are 4464.
  view_.SetText(kIdMoveX, "70000");  // cut to its low 16 bits: 4464
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.button) + " " + c.text);
    const auto before = box().ReceivedCount();
    view_.SetText(c.field, c.text);
    logic_.OnCommand(c.button);
    // Counts this button's reports alone by subtracting the count taken before it.
    EXPECT_EQ(box().ReceivedCount() - before, c.reports);
    EXPECT_TRUE(c.check(box()));
  }
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_TRUE(box().ProtocolErrors().empty());
}

TEST_F(DialogLogicTest, LcdTextAndPicture) {
  Connect();
  struct Case {
    const char* mode;
    const char* text;
    std::uint8_t sent_mode, tens, units;
    std::string sent_text;
  } cases[] = {
      {"-1", "abc", 0xFF, 0, 0, "abc"},
      {"0", "", 0, 0, 0, ""},
      {"23", "x", 1, 2, 3, "x"},
      {"-12", "y", 1, 0xFF, 0xFE, "y"},
      {"-1", "你好", 0xFF, 0, 0, "\xC4\xE3\xBA\xC3"},  // code page 936 on the wire
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    view_.SetText(kIdLcdMode, c.mode);
    view_.SetText(kIdLcdTextEdit, c.text);
    logic_.OnCommand(kIdLcdText);
    EXPECT_EQ(box().LcdText().mode, c.sent_mode);
    EXPECT_EQ(box().LcdText().tens, c.tens);
    EXPECT_EQ(box().LcdText().units, c.units);
    EXPECT_EQ(box().LcdText().text, c.sent_text);
  }
  const int pictures = box().PicturesShown();
  logic_.OnCommand(kIdLcdPicture);
  EXPECT_EQ(box().PicturesShown(), pictures + 1);
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(DialogLogicTest, ExternalMouseParametersAndForcedAdaptation) {
  Connect();
  auto& block = box().AdaptationBlock();
  // Fills the three 32-bit little-endian fields at offsets 24, 28 and 32 that the read-out shows.
  put_u32le(block, 24, 0x1234);
  put_u32le(block, 28, 0xABCDEF);
  put_u32le(block, 32, 0x1AB);
  logic_.OnCommand(kIdReadMouse);
  // The first two values show as eight upper-case hex digits each, and the third as lower-case hex
  // without padding: 0x1AB gives "1ab".
  EXPECT_EQ(view_.Text(kIdMouseParams), "00001234-00ABCDEF-1ab");
  EXPECT_TRUE(AllBoxControls(true));

  view_.SetText(kIdAdaptValue, "5");
  logic_.OnCommand(kIdForceAdapt);
  // Forced adaptation replaces only the field at offset 32 and keeps the others, in one write;
  // afterwards the controls are off but the connected flag stays 1.
  EXPECT_EQ(get_u32le(box().AdaptationBlock(), 32), 5u);
  EXPECT_EQ(get_u32le(box().AdaptationBlock(), 24), 0x1234u);
  EXPECT_EQ(box().AdaptationWrites(), 1);
  EXPECT_TRUE(AllBoxControls(false));
  EXPECT_EQ(logic_.connected(), 1);
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(DialogLogicTest, AdaptationButtonsSayWhenTheBoxDoesNotAnswer) {
  Connect();
  view_.SetText(kIdMouseParams, "12345678-9ABCDEF0-11");
  view_.SetText(kIdAdaptValue, "5");
  // A copy taken before the faults, to prove later that the failed write changed nothing.
  const sim::BoxReport block = box().AdaptationBlock();
  box().faults().silent = true;

  logic_.OnCommand(kIdReadMouse);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "盒子没有应答，无法读取外接鼠标参数");
  EXPECT_EQ(view_.messages[0].caption, "pelmar");
  EXPECT_EQ(view_.messages[0].icon, MessageIcon::kError);
  // A silent box leaves the last read values in the field.
  EXPECT_EQ(view_.Text(kIdMouseParams), "12345678-9ABCDEF0-11") << "no zeros in place of the box's values";

  logic_.OnCommand(kIdForceAdapt);
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[1].text, "盒子没有应答，强制适配可能没有完成");
  EXPECT_EQ(view_.messages[1].icon, MessageIcon::kError);
  EXPECT_EQ(box().AdaptationWrites(), 0);
  EXPECT_EQ(box().AdaptationBlock(), block);
  EXPECT_TRUE(AllBoxControls(true)) << "the controls stay as they were";
  EXPECT_EQ(logic_.connected(), 1);
}

TEST_F(DialogLogicTest, ReportRateFollowsTheSelection) {
  Connect();
  // The list index is passed on as the rate: 4 gives 4 and 0 gives 0, one report each.
  view_.SetSelection(kIdReportRate, 4);
  logic_.OnSelectionChange(kIdReportRate);
  EXPECT_EQ(box().ForcedReportRate(), 4);
  view_.SetSelection(kIdReportRate, 0);
  logic_.OnSelectionChange(kIdReportRate);
  EXPECT_EQ(box().ForcedReportRate(), 0);
  EXPECT_EQ(box().Received().size(), 2u);

  logic_.OnSelectionChange(kIdTrigger);  // other lists send nothing
  EXPECT_EQ(box().Received().size(), 2u);
  EXPECT_TRUE(AllBoxControls(true));
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(DialogLogicTest, OverlongScriptNameIsRefusedAndTheHandlerGoesOn) {
  Connect();
  // The limit counts bytes in code page 936: five such characters make 10 bytes and pass, while
  // eleven ASCII letters fail.
  EXPECT_TRUE(logic_.AcceptScriptName("五个汉字五"));  // 10 bytes in code page 936
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_FALSE(logic_.AcceptScriptName("abcdefghijk"));
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "输入的字符请不要多于 10 个。");
  EXPECT_EQ(view_.messages[0].icon, MessageIcon::kExclamation);

  view_.messages.clear();
  // Six such characters make 12 bytes. The press handler shows the warning and still sends its two
  // reports.
  view_.SetText(kIdScriptName, "六个汉字六六");
  view_.SetText(kIdPressCode, "4");
  logic_.OnCommand(kIdPress);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "输入的字符请不要多于 10 个。");
  EXPECT_EQ(box().Received().size(), 2u) << "the press goes out after the message";
}

TEST_F(DialogLogicTest, LinksOpenTheReadmeSections) {
  const struct {
    ControlId id;
    const char* address;
  } cases[] = {
      {kIdHomeLink, "file:///opt/pelmar%20docs/README.md#what-this-is"},
      {kIdWiringLink, "file:///opt/pelmar%20docs/README.md#wiring"},
      {kIdReportRateLink, "file:///opt/pelmar%20docs/README.md#report-rates"},
  };
  for (const auto& c : cases) {
    logic_.OnLink(c.id);
    ASSERT_FALSE(view_.opened.empty());
    EXPECT_EQ(view_.opened.back(), c.address);
  }
  EXPECT_TRUE(view_.messages.empty());

  // When opening fails, the message shows the address that could not be opened.
  view_.open_succeeds = false;
  logic_.OnLink(kIdWiringLink);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "无法打开：file:///opt/pelmar%20docs/README.md#wiring");
}

TEST(DialogLogicWithoutReadme, LinkSaysTheReadmeIsMissing) {
  FakeView view;
  // Without the fixture and with an empty README path, a link opens nothing and shows one message.
  host::DialogLogic logic(view, {});
  logic.OnLink(host::kIdHomeLink);
  EXPECT_TRUE(view.opened.empty());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, "找不到说明文件 README.md（它应在程序所在的文件夹中）。");
}

}  // namespace
}  // namespace pelmar::test
