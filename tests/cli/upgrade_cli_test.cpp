// pelmar-cli upgrade: the simulated upgrade end to end, the refusals of the
// firmware file, and Ctrl-C during the wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>

#include "tests/cli/run_cli.h"

namespace pelmar::test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

constexpr milliseconds kLimit{30000};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The simulated firmware folder pelmar-cli named on stderr ("firmware file in DIR,"), or empty.
std::string SimulatedFolder(const std::string& err) {
  const std::string lead = "firmware file in ";
  const auto at = err.find(lead);
  if (at == std::string::npos) return {};
  const auto start = at + lead.size();
  const auto end = err.find(',', start);
  return end == std::string::npos ? std::string() : err.substr(start, end - start);
}

// A folder of its own under the temp folder, removed at the end.
class Folder {
 public:
  Folder() : path_(TempPath("pelmar-cli-upgrade")) { std::filesystem::create_directories(path_); }
  ~Folder() { std::filesystem::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

TEST(CliUpgrade, SimulatedUpgradeFlashesAndCleansUp) {
  const CliRun run = RunCli({"--simulate", "upgrade"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "烧录方法:\n1、拔掉盒子所有线缆\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "\n       烧录完成后")) << "seven spaces, no CR";
  EXPECT_TRUE(Contains(run.out, "升级成功！\n")) << run.out;
  EXPECT_TRUE(Contains(run.err, "waiting for the box's bootloader"));
  EXPECT_TRUE(Contains(run.err, "flashing 100%")) << run.err;

  // The firmware file lived in a private folder that is gone afterwards.
  const std::string folder = SimulatedFolder(run.err);
  ASSERT_FALSE(folder.empty()) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST(CliUpgrade, ABootloaderThatMayNotBeOpenedIsReportedOnce) {
  const CliRun run = RunCli({"--simulate", "upgrade"}, {{"PELMAR_SIM_FAULT", "not-allowed"}});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string message = "找到了烧录模式下的盒子（sim:usb/bootloader），但当前用户无权打开它，无法升级。\n";
  ASSERT_TRUE(Contains(run.err, message)) << run.err;
  EXPECT_EQ(run.err.find(message), run.err.rfind(message)) << "once";
  EXPECT_TRUE(Contains(run.err, "70-pelmar.rules")) << run.err;
  EXPECT_FALSE(Contains(run.out, "升级成功")) << run.out;
}

TEST(CliUpgrade, UnusableFirmwareFilesAreRefused) {
  Folder empty;
  Folder wrong_marker;
  wrong_marker.Write("box.A", std::string(2000, '\0'));
  struct Case {
    const char* what;
    std::string dir;
    int status;
    std::string err_part;
  } cases[] = {
      {"no *.A file", empty.path(), 66, "没有找到升级文件!\n请从官网"},
      {"no such folder", empty.path() + "/missing", 66, "没有找到升级文件!"},
      {"wrong marker", wrong_marker.path(), 65, "固件异常！\n请确保使用官网固件。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Even in simulate mode --dir decides.
    const CliRun run = RunCli({"--simulate", "upgrade", "--dir", c.dir});
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Contains(run.err, c.err_part)) << run.err;
    EXPECT_TRUE(Contains(run.err, "README.md")) << "the project's page is named";
    EXPECT_TRUE(Contains(run.err, "\n已查找的文件夹：“" + c.dir + "”\n")) << "--dir is the one folder searched";
    EXPECT_EQ(run.out, "") << "no instructions for a file that cannot be flashed";
  }
}

// Without --dir the current folder is searched first, then the program's own.
TEST(CliUpgrade, SearchesTheCurrentFolderThenTheProgramsOwn) {
  Folder empty;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(empty.path());
  const std::string current = std::filesystem::current_path().string();
  const CliRun run = RunCli({"upgrade"});
  std::filesystem::current_path(before);

  const char* build = std::getenv("PELMAR_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string program_dir = std::filesystem::canonical(std::string(build) + "/bin").string();
  EXPECT_EQ(run.status, 66);
  EXPECT_TRUE(Contains(run.err, "没有找到升级文件!\n请从官网")) << run.err;
  EXPECT_TRUE(Contains(run.err, "\n已查找的文件夹：“" + current + "”、“" + program_dir + "”\n")) << run.err;
}

TEST(CliUpgrade, CtrlCEndsTheWaitCleanly) {
  // A bootloader that never shows up within the test.
  const Env env = {{"TRELVIISP_VIRTUAL_USB", "series=0x14,type=0x3F,flash=0x10000,appear=1000000"}};
  const auto start = std::chrono::steady_clock::now();
  const CliRun run = RunCliInterrupted({"--simulate", "upgrade"}, env, "Ctrl-C cancels", kLimit);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
  EXPECT_TRUE(Contains(run.err, "upgrade cancelled")) << run.err;
  EXPECT_FALSE(Contains(run.out, "升级成功")) << run.out;
  const std::string folder = SimulatedFolder(run.err);
  ASSERT_FALSE(folder.empty()) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the simulated folder outlived a Ctrl-C";
}

// The runner's own bound: a program that would wait for ever is killed when
// its time is up, so it fails its test instead of outliving it.
TEST(CliUpgrade, ARunThatNeverEndsIsKilledAtItsLimit) {
  const Env env = {{"TRELVIISP_VIRTUAL_USB", "series=0x14,type=0x3F,flash=0x10000,appear=1000000"}};
  constexpr milliseconds kShortLimit{1500};
  const auto start = std::chrono::steady_clock::now();
  const CliRun run = RunCli({"--simulate", "upgrade"}, env, kShortLimit);
  EXPECT_EQ(run.status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kShortLimit + milliseconds(2000));
  EXPECT_TRUE(Contains(run.err, "waiting for the box's bootloader")) << run.err;
  // Killed, it could not remove its simulated folder.
  const std::string folder = SimulatedFolder(run.err);
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pelmar::test
