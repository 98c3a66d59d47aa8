// Download, read-out and erase from the dialog, against the virtual box's store.
#include <gtest/gtest.h>

#include <string>

#include "platform/byte_order.h"
#include "scripts/script_store.h"
#include "tests/host/dialog_fixture.h"
#include "tests/support/read_out_text.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT
using Store = sim::BoxStore;

// ResetScriptStore runs both before the dialog is set up and after it is torn down, so every test
// starts from it and leaves it reset. Each test starts connected.
class StoreHandlersTest : public DialogFixture {
 protected:
  void SetUp() override {
    ResetScriptStore();
    DialogFixture::SetUp();
    Connect();
  }
  void TearDown() override {
    DialogFixture::TearDown();
    ResetScriptStore();
  }

  // Reads a little-endian 32-bit field at byte offset `at` of the given group's entry in the box's
  // store.
  std::uint32_t EntryField(int group, std::size_t at) { return get_u32le(box().Store().Entry(group), at); }

  // Downloads the editor text and returns the one message shown.
  std::string Download() {
    view_.messages.clear();
    logic_.OnCommand(kIdDownload);
    // Any count other than one is returned as "(n messages)", so an extra or missing message shows
    // in the failure text.
    return view_.messages.size() == 1 ? view_.messages[0].text : "(" + std::to_string(view_.messages.size()) + " messages)";
  }
};

TEST_F(StoreHandlersTest, DownloadTakesTheDialogsChoices) {
  view_.SetText(kIdEditor, "press(4)\ndelay(10,20)\n");
  view_.SetText(kIdScriptName, "连发");
  // Selections are zero-based and entries are numbered from one: group selection 2 lands in entry
  // 3, and trigger selection 4 is stored as on/off 5.
  view_.SetSelection(kIdGroup, 2);
  view_.SetSelection(kIdTrigger, 4);
  view_.SetSelection(kIdAfterRun, 1);
  EXPECT_EQ(Download(), "脱机脚本烧录成功！");

  EXPECT_NE(EntryField(3, Store::kInUseAt), 0u);
  EXPECT_EQ(EntryField(3, Store::kOnOffAt), 5u);
  EXPECT_EQ(EntryField(3, Store::kAfterRunAt), 1u);
  EXPECT_EQ(EntryField(3, Store::kLengthAt), 32u);
  const auto name = box().Store().Entry(3).subspan(Store::kNameAt, 5);
  // The name is written as its code page 936 bytes followed by a terminating zero. Only those five
  // bytes are compared.
  EXPECT_EQ(std::string(name.begin(), name.end()), std::string("\xC1\xAC\xB7\xA2\0", 5));
  // Previous 8, next 16, pause/run 4: the initial selections plus 1.
  EXPECT_EQ(box().Store().SwitchCombos(), 8u | 16u << 8 | 4u << 16);
  // One short script takes 128 bytes of the store.
  EXPECT_EQ(box().Store().Used(), 128u);
  EXPECT_TRUE(view_.selected_lines.empty());
  EXPECT_TRUE(box().ProtocolErrors().empty());
}

TEST_F(StoreHandlersTest, DownloadMessages) {
  struct Case {
    const char* what;
    const char* script;
    int group_selection;
    std::string message;
    std::vector<std::size_t> selected_line;
  } cases[] = {
      {"stored", "press(4)\n", 0, "脱机脚本烧录成功！", {}},
      {"group in use", "press(4)\n", 0, "当前组已经存储脚本无法继续存储，请切换其他分区", {}},
      {"does not compile", "press(4)\nup(4)\njump(1)\npress(5)\n", 1, "str中存在无法解析的字符。编译不通过", {3}},
      {"no group chosen", "press(4)\n", -1, "请选择脚本分组", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.selected_lines.clear();
    view_.SetText(kIdEditor, c.script);
    view_.SetSelection(kIdGroup, c.group_selection);
    EXPECT_EQ(Download(), c.message);
    EXPECT_EQ(view_.selected_lines, c.selected_line);
  }
  EXPECT_EQ(box().Store().Used(), 128u) << "only the first download wrote";
}

TEST_F(StoreHandlersTest, ReadOutReplacesTheEditorAndEraseEmptiesTheStore) {
  view_.SetText(kIdEditor, "press(4)\n");
  ASSERT_EQ(Download(), "脱机脚本烧录成功！");
  view_.messages.clear();

  // Read-out replaces the editor text, here with one used entry followed by the two remaining free
  // groups.
  logic_.OnCommand(kIdReadStore);
  // The whole read-out, with \n line ends in the editor.
  EXPECT_EQ(view_.Text(kIdEditor),
            ReadOutText(128, "\tindex[1]：[config1] \n\t\tonoff[1] \n\t\tStartAddr[00000000] \n\t\tlength[32 int]\n" +
                                 FreeGroups(2)));

  logic_.OnCommand(kIdEraseStore);
  EXPECT_EQ(box().Store().Used(), 0u);
  logic_.OnCommand(kIdReadStore);
  EXPECT_NE(view_.Text(kIdEditor).find("\tindex[1]：[未使用]\n"), std::string::npos);
  EXPECT_TRUE(view_.messages.empty()) << "read-out and erase say nothing when the box answers";
}

TEST_F(StoreHandlersTest, SilentBoxLosesNoScript) {
  view_.SetText(kIdEditor, "press(4)\n");
  // With the box silent, read-out must not overwrite the editor, and download must fail with its
  // own message.
  box().faults().silent = true;
  logic_.OnCommand(kIdReadStore);
  EXPECT_EQ(view_.Text(kIdEditor), "press(4)\n") << "no read-out of zeros over the script";
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "盒子没有应答，无法读取板载信息");
  EXPECT_EQ(view_.messages[0].caption, kProgramCaption);
  EXPECT_EQ(view_.messages[0].icon, MessageIcon::kError);

  EXPECT_EQ(Download(), "盒子没有应答，脚本下载失败");
}

class SmallStoreTest : public StoreHandlersTest {
 protected:
  // A 128-byte store cannot take even the one 128-byte download. It fails with "no room" and
  // leaves the store empty.
  SmallStoreTest() { options_.rom_bytes = 128; }  // one chunk fills it: never filled to its last byte
};

TEST_F(SmallStoreTest, NoRoom) {
  view_.SetText(kIdEditor, "press(4)\n");
  EXPECT_EQ(Download(), "没有足够的空间可以存脚本");
  EXPECT_EQ(box().Store().Used(), 0u);
}

}  // namespace
}  // namespace pelmar::test
