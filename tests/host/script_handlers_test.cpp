// The editor's handlers: "->" lines, clear, save and load. None talks to the box.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/cli/run_cli.h"
#include "tests/host/dialog_fixture.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT

namespace fs = std::filesystem;

// Reads the file in binary mode, so CR LF pairs and any zero bytes come back exactly as stored on
// disk.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the bytes verbatim in binary mode. The string_view carries its own length, so embedded
// zero bytes are written too.
void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets its own empty temporary folder, named after the process id. It is created after
// the dialog fixture is set up and removed before that fixture is torn down.
class ScriptHandlersTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    folder_ = fs::temp_directory_path() / ("pelmar-dialog-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    DialogFixture::TearDown();
  }
  fs::path folder_;
};

TEST_F(ScriptHandlersTest, EachArrowReadsItsOwnFields) {
  // Distinct numbers in every field, so a button that reads the wrong one shows.
  const std::pair<ControlId, const char*> fields[] = {
      {kIdPressCode, "1"},    {kIdDownCode, "2"},      {kIdUpCode, "3"},        {kIdMoveX, "4"},
      {kIdMoveY, "-5"},       {kIdLeftState, "6"},     {kIdRightState, "7"},    {kIdMiddleState, "8"},
      {kIdSide1State, "9"},   {kIdSide2State, "10"},   {kIdWheelAmount, "70000"}, {kIdDelayMin, "12"},
      {kIdDelayMax, "13"},
  };
  // The editor is seeded with "typed" so that each arrow must append after the existing text
  // rather than replace it.
  for (const auto& [id, text] : fields) view_.SetText(id, text);
  const std::pair<ControlId, const char*> lines[] = {
      {kIdAppendPress, "press(1)\n"},  {kIdAppendDown, "down(2)\n"},       {kIdAppendUp, "up(3)\n"},
      {kIdAppendMove, "move(4,-5)\n"}, {kIdAppendLeft, "left(6)\n"},       {kIdAppendRight, "right(7)\n"},
      {kIdAppendMiddle, "middle(8)\n"}, {kIdAppendSide1, "side1(9)\n"},    {kIdAppendSide2, "side2(10)\n"},
      {kIdAppendWheel, "wheel(4464)\n"}, {kIdAppendDelay, "delay(12,13)\n"},
  };
  // The wheel field holds 70000 but the expected line is wheel(4464), which is 70000 − 65536. So a
  // value that large comes out taken modulo 65536.
  std::string expected = "typed";
  view_.SetText(kIdEditor, expected);
  for (const auto& [button, line] : lines) {
    logic_.OnCommand(button);
    expected += line;
    EXPECT_EQ(view_.Text(kIdEditor), expected) << button;
  }
  // One scroll for each of the eleven append buttons. Clear has not run yet, so it adds none.
  EXPECT_EQ(view_.scrolls_to_end, 11);
  EXPECT_EQ(box().ReceivedCount(), 0u);
  EXPECT_TRUE(view_.messages.empty());

  logic_.OnCommand(kIdClear);
  EXPECT_EQ(view_.Text(kIdEditor), "");
}

// The name chosen has no extension, so ".zandor" is added. Each \n is written as \r\n, and since
// the text has no final newline, none is added. The second line is written as its code page 936
// bytes.
TEST_F(ScriptHandlersTest, SaveWritesCodePage936WithCrLf) {
  view_.SetText(kIdEditor, "press(4)\n// 注释\nup(4)");
  view_.save_choice = (folder_ / "test").string();
  logic_.OnCommand(kIdSaveFile);
  EXPECT_EQ(ReadBytes(folder_ / "test.zandor"), "press(4)\r\n// \xD7\xA2\xCA\xCD\r\nup(4)");
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "保存成功");
  EXPECT_TRUE(view_.questions.empty()) << "a new file needs no replace question";
  EXPECT_EQ(view_.filters.back(), "zandor专用脚本文件 (*.zandor)|*.zandor|All Files (*.*)|*.*");
}

// The chosen name already ends in ".zandor", so no second extension is added (checked below). With
// `answers` empty, the replace question is answered No and the old bytes stay.
TEST_F(ScriptHandlersTest, ReplaceQuestionNamesTheFileWritten) {
  WriteBytes(folder_ / "test.zandor", "old");
  view_.SetText(kIdEditor, "new");
  view_.save_choice = (folder_ / "test.zandor").string();

  logic_.OnCommand(kIdSaveFile);  // answered No
  ASSERT_EQ(view_.questions.size(), 1u);
  // The question must name the full path followed by a space. This shows it names the file
  // actually written, not the bare name typed.
  EXPECT_NE(view_.questions[0].find((folder_ / "test.zandor").string() + " "), std::string::npos);
  EXPECT_EQ(ReadBytes(folder_ / "test.zandor"), "old");
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_FALSE(fs::exists(folder_ / "test.zandor.zandor"));

  view_.answers = {true};
  logic_.OnCommand(kIdSaveFile);
  EXPECT_EQ(ReadBytes(folder_ / "test.zandor"), "new");
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, "保存成功");
}

// A null save choice stands for a cancelled file dialog, and it must show nothing at all.
TEST_F(ScriptHandlersTest, SaveFailuresAndCancel) {
  view_.SetText(kIdEditor, "press(4)");
  view_.save_choice = std::nullopt;
  logic_.OnCommand(kIdSaveFile);
  EXPECT_TRUE(view_.messages.empty());

  // The parent folder does not exist, so writing fails. The error message must name the path.
  view_.save_choice = (folder_ / "missing-folder" / "test").string();
  logic_.OnCommand(kIdSaveFile);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].icon, MessageIcon::kError);
  EXPECT_NE(view_.messages[0].text.find("missing-folder"), std::string::npos);

  // A character code page 936 lacks: the user is asked before it turns into '?'.
  view_.messages.clear();
  view_.SetText(kIdEditor, "press(4) \xF0\x9F\x98\x80");
  view_.save_choice = (folder_ / "emoji").string();
  // The question is answered No because `answers` is empty. So no file is created and no message
  // is shown.
  logic_.OnCommand(kIdSaveFile);
  EXPECT_EQ(view_.questions.size(), 1u);
  EXPECT_FALSE(fs::exists(folder_ / "emoji.zandor"));
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(ScriptHandlersTest, LoadShowsTheFileAsEditorText) {
  // The length 24 is given explicitly because constructing from a char pointer would stop at the
  // embedded zero. That is 8 + 2 + 7 + 2 bytes of text, then the zero, then "tail".
  WriteBytes(folder_ / "a.zandor", std::string("press(4)\r\n// \xD7\xA2\xCA\xCD\r\n\0tail", 24));
  view_.open_choice = (folder_ / "a.zandor").string();
  // On load, each CR LF becomes \n, the code page 936 bytes are decoded, and everything from the
  // first zero byte on is dropped.
  logic_.OnCommand(kIdLoadFile);
  EXPECT_EQ(view_.Text(kIdEditor), "press(4)\n// 注释\n") << "up to the first zero byte";
  EXPECT_TRUE(view_.messages.empty());

  // Read-only files load too; a missing one says so and keeps the editor.
  chmod((folder_ / "a.zandor").c_str(), 0444);
  view_.SetText(kIdEditor, "keep");
  logic_.OnCommand(kIdLoadFile);
  EXPECT_EQ(view_.Text(kIdEditor), "press(4)\n// 注释\n");

  view_.SetText(kIdEditor, "keep");
  view_.open_choice = (folder_ / "none.zandor").string();
  logic_.OnCommand(kIdLoadFile);
  EXPECT_EQ(view_.Text(kIdEditor), "keep");
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_NE(view_.messages[0].text.find("none.zandor"), std::string::npos);
}

// The round trip must keep the blank line, the final newline and the non-ASCII comment.
TEST_F(ScriptHandlersTest, SaveThenLoadKeepsTheText) {
  const std::string text = "// 脚本\npress(4)\n\ndelay(10,20)\nmove(1,-1)\n";
  view_.SetText(kIdEditor, text);
  view_.save_choice = (folder_ / "round").string();
  logic_.OnCommand(kIdSaveFile);
  view_.SetText(kIdEditor, "");
  view_.open_choice = (folder_ / "round.zandor").string();
  logic_.OnCommand(kIdLoadFile);
  EXPECT_EQ(view_.Text(kIdEditor), text);
}

// Words as pelmar-cli compile prints them: four bytes in hex, one word a line.
std::vector<std::string> WordLines(std::span<const std::uint8_t> bytes) {
  // Only whole four-byte words are printed, so trailing bytes short of a word are dropped. The
  // first all-zero word ends the list.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0) break;  // past the script
    char line[16];
    std::snprintf(line, sizeof line, "%02X %02X %02X %02X", bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    lines.emplace_back(line);
  }
  return lines;
}

// The same file gives the same words through the dialog's load and download
// as through pelmar-cli, whatever its line ends.
TEST_F(ScriptHandlersTest, AFileCompilesToTheSameWordsInTheDialogAndTheCli) {
  const std::vector<std::string> expected = {"03 00 04 00", "11 00 00 01", "10 FB 0F 0A"};
  // The same three-line script is checked with LF, CR LF and bare CR line ends. Both paths must
  // give identical words for each.
  for (const char* line_end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(line_end)));
    // A fresh box for each line end. Otherwise the previous iteration's download would leave the
    // group in use, and this download would fail.
    DialogFixture::TearDown();  // a fresh box with an empty store
    DialogFixture::SetUp();
    const fs::path file = folder_ / "three.zandor";
    WriteBytes(file, std::string("press(4)") + line_end + "left(1)" + line_end + "move(-5,10)" + line_end);

    view_.open_choice = file.string();
    logic_.OnCommand(kIdLoadFile);
    // Loading needs no box, but download does, so the dialog connects only after the file is in
    // the editor.
    Connect();
    logic_.OnCommand(kIdDownload);
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].text, "脱机脚本烧录成功！");
    EXPECT_EQ(WordLines(box().Store().Data()), expected) << "the dialog";

    // The CLI compiles the file straight from disk. The dialog compiles it from the editor text
    // after load, so any line-end handling that differs between the two shows up here.
    const CliRun run = RunCli({"compile", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> cli_words;
    std::istringstream out(run.out);
    for (std::string word; std::getline(out, word);) cli_words.push_back(word);
    EXPECT_EQ(cli_words, expected) << "pelmar-cli";
  }
}

}  // namespace
}  // namespace pelmar::test
