// pelmar-cli's views of the box: scripts back from the store as lines, a
// script's timeline, any picture on the LCD.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/picture_file.h"
#include "tests/cli/run_cli.h"

namespace pelmar::test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string WriteFile(const std::string& stem, const std::string& bytes) {
  const std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr char kScript[] = "press(4)\r\nmove(-5,10)\r\ndelay(100,200)\r\nwheel(-1)\r\nright(1)\r\nright(0)\r\n";

// The script comes back from the virtual box's store as its lines under a
// comment header; saved to a folder, the file less its comments compiles
// to the words downloaded.
TEST(CliInsight, ScriptsComeBackFromTheStore) {
  const std::string script = WriteFile("pelmar-cli-script", kScript);
  CliRun run = RunCli({"--simulate", "download", script, "--group", "2", "--name", "测试", "--trigger", "3",
                       "readout", "--scripts"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "脱机脚本烧录成功！\n"
            "// group 2: 测试\n"
            "// trigger: 4.中键按下\n"
            "// after running: 1.暂停等待触发条件结束\n"
            "// switching (the whole box's): previous 8.侧键1按下, next 16.侧键2按下, pause/run 4.中键按下\n"
            "// 32 words at store address 0x00000000\n"
            "press(4)\nmove(-5,10)\ndelay(100,200)\nwheel(-1)\nright(1)\nright(0)\n");

  const std::string folder = TempPath("pelmar-cli-scripts");
  run = RunCli({"--simulate", "download", script, "--name", "a/b", "download", script, "--group", "3", "--name",
                "a/b", "readout", "--scripts", folder, "lcd-text", "0", "done"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "脱机脚本烧录成功！\n脱机脚本烧录成功！\n" + folder + "/a_b.zandor\n" + folder +
                         "/a_b-group3.zandor\n");
  // Code page 936 and CR LF, as script files are; without its comment lines it compiles to the same words.
  const std::string saved = Slurp(folder + "/a_b-group3.zandor");
  EXPECT_TRUE(Contains(saved, "// group 3: a/b\r\n"));
  std::string lines;
  std::istringstream in(saved);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("//", 0) != 0) lines += line + "\n";
  }
  EXPECT_EQ(RunCli({"compile", WriteFile("pelmar-cli-lines", lines)}).out, RunCli({"compile", script}).out);
  std::filesystem::remove_all(folder);

  run = RunCli({"--simulate", "readout", "--scripts"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "// no group holds a script\n");
}

TEST(CliInsight, PreviewNeedsNoBox) {
  const std::string script = WriteFile("pelmar-cli-script", kScript);
  CliRun run = RunCli({"preview", script});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "  line  time (ms)  what the box does\n"
            "     1          0  key press A (down and up)\n"
            "     2          0  move -5, 10\n"
            "     3          0  wait 100-200 ms\n"
            "     4    100-200  wheel -1\n"
            "     5    100-200  right button down\n"
            "     6    100-200  right button up\n"
            "total 100-200 ms\n");
  run = RunCli({"preview", script, "--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.out, "{\"action\": \"end\", \"earliest_ms\": 100, \"latest_ms\": 200}\n]\n")) << run.out;
  const std::string bad = WriteFile("pelmar-cli-bad", "press(4)\r\njump(1)\r\n");
  run = RunCli({"preview", bad});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, bad + ":2: str中存在无法解析的字符。编译不通过\n");
}

// The 16 picture reports of the virtual box's log, as bytes.
std::vector<std::string> PictureData(const std::vector<std::string>& log) {
  std::vector<std::string> data;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("00 BB 04 40 40 40", 0) == 0) {
      for (std::size_t k = i + 1; k <= i + 16 && k < log.size(); ++k) data.push_back(log[k]);
    }
  }
  return data;
}

// A known picture gives known bytes: a black and a white pixel fill the
// left and right halves; the preview PNG holds the same one-bit picture.
TEST(CliInsight, LcdImageSendsKnownBytes) {
  const std::string pbm = WriteFile("pelmar-cli-two.pbm", "P1\n2 1\n1 0\n");
  const std::string log = TempPath("pelmar-cli-log");
  const CliRun run = RunCli({"--simulate", "lcd-image", pbm}, {{"PELMAR_SIM_LOG", log}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> data = PictureData(ReadLines(log));
  ASSERT_EQ(data.size(), 16u);
  std::string half_lit = "00";
  for (int column = 0; column < 64; ++column) half_lit += column < 64 ? " FF" : " 00";
  std::string half_dark = "00";
  for (int column = 0; column < 64; ++column) half_dark += " 00";
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(data[i], i % 2 == 0 ? half_lit : half_dark) << "report " << i;
  std::filesystem::remove(log);

  const std::string png = TempPath("pelmar-cli-preview") + ".png";
  const CliRun preview = RunCli({"lcd-image", pbm, "--threshold", "128", "--preview", png});
  ASSERT_EQ(preview.status, 0) << preview.err;
  const PictureRead read = ReadPictureFile(png);
  ASSERT_TRUE(read.ok) << read.message;
  ASSERT_EQ(read.picture.width, 128);
  ASSERT_EQ(read.picture.height, 64);
  for (int x : {0, 63, 64, 127}) EXPECT_EQ(read.picture.rgba[4 * static_cast<std::size_t>(x)], x < 64 ? 0 : 255);
  // The same picture from standard input gives the same PNG.
  const std::string png_from_stdin = TempPath("pelmar-cli-preview") + ".png";
  const CliRun from_stdin = RunCli({"lcd-image", "-", "--threshold", "128", "--preview", png_from_stdin}, {},
                                   std::chrono::seconds(40), pbm);
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(Slurp(png_from_stdin), Slurp(png));
  std::filesystem::remove(png);
  std::filesystem::remove(png_from_stdin);
}

// A file that is missing or no picture is refused with its reason, and
// nothing is sent for it.
TEST(CliInsight, LcdImageRefusals) {
  const std::string missing = TempPath("pelmar-cli-missing") + ".png";
  const std::string text = WriteFile("pelmar-cli-text", kScript);
  const std::string pbm = WriteFile("pelmar-cli-two.pbm", "P1\n2 1\n1 0\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_part;
  } cases[] = {
      {"missing file", {"--simulate", "lcd-image", missing}, 66, missing + ": No such file or directory"},
      {"a folder", {"--simulate", "lcd-image", "/tmp"}, 66, "/tmp: Is a directory"},
      {"no picture", {"--simulate", "lcd-image", text}, 65, text + ": not a PNG, JPEG, BMP or PBM picture"},
      // Checked with the command line, before the key of the first command goes out.
      {"missing file after a key", {"--simulate", "press", "4", "lcd-image", missing}, 66, missing},
      {"no picture after a key", {"--simulate", "press", "4", "lcd-image", text}, 65, text},
      {"threshold beyond 255", {"--simulate", "lcd-image", pbm, "--threshold", "256"}, 64, "--threshold takes"},
      {"threshold not a number", {"--simulate", "lcd-image", pbm, "--threshold", "12x"}, 64, "--threshold takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = TempPath("pelmar-cli-log");
    const CliRun run = RunCli(c.args, {{"PELMAR_SIM_LOG", log}});
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Contains(run.err, c.err_part)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ReadLines(log).empty()) << "nothing sent";
    std::filesystem::remove(log);
  }
}

}  // namespace
}  // namespace pelmar::test
