/*
 * Tests the script file calls: ScriptFilePath picks the path a chosen name is saved under,
 * WriteScriptFile stores script bytes and returns a status, and ReadScriptFile returns the bytes
 * together with a status. The fixture tests each get a fresh folder from mkdtemp, which TearDown
 * deletes. They check the bytes on disk, the permission bits, how symlinks are followed, the error
 * number and message on failure, and that a save leaves no extra entry in the folder.
 */
#include "scripts/script_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// A script with Chinese text ("按下") and CR LF line ends, in code page 936.
const std::string kScript = "press(4) \xB0\xB4\xCF\xC2\r\nup(4)\r\n";

// Gives each test its own empty temporary folder, plus helpers that read and write raw bytes
// there.
class ScriptFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "script-file-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; the ASSERT
    // stops the test before folder_ is used unset.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // The owner gets full rights on the folder first, so remove_all can enter and empty it whatever
  // mode it was left in.
  void TearDown() override {
    ::chmod(folder_.c_str(), 0700);
    fs::remove_all(folder_);
  }

  static std::string Contents(const fs::path& path) {
    // Binary mode keeps CR LF and zero bytes exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void Put(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the test goes on.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::size_t EntriesInFolder() const {
    // Used to prove that a save, failed or not, leaves only the script file behind.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
};

// The cases show how the extension is matched: "TEST.Zandor" is kept, so the comparison ignores
// case. Only the last extension counts, so ".zandor.txt" still gets ".zandor". A folder named
// ".zandor" does not count either.
TEST(ScriptFilePath, AppendsTheExtensionOnlyWhenMissing) {
  struct Case {
    const char* chosen;
    const char* path;
  } cases[] = {
      {"/home/u/test", "/home/u/test.zandor"},
      {"/home/u/test.zandor", "/home/u/test.zandor"},
      {"/home/u/TEST.Zandor", "/home/u/TEST.Zandor"},
      {"/home/u/test.zandor.txt", "/home/u/test.zandor.txt.zandor"},
      {"/home/u/a.zandor/test", "/home/u/a.zandor/test.zandor"},
      {"test", "test.zandor"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptFilePath(c.chosen), fs::path(c.path)) << c.chosen;
}

TEST_F(ScriptFileTest, SaveAndLoadRoundTripByteForByte) {
  const fs::path path = folder_ / "test.zandor";
  ASSERT_TRUE(WriteScriptFile(path, kScript).ok);
  EXPECT_EQ(Contents(path), kScript);  // no header, no terminating zero

  const ScriptFileContents loaded = ReadScriptFile(path);
  ASSERT_TRUE(loaded.status.ok) << loaded.status.message;
  EXPECT_EQ(loaded.script_bytes, kScript);
  EXPECT_EQ(EntriesInFolder(), 1u);  // no temporary file left behind
}

TEST_F(ScriptFileTest, LoadStopsAtTheFirstZeroByte) {
  const fs::path path = folder_ / "zero.zandor";
  // The explicit length 18 (10 bytes, the zero, 7 bytes) is needed, because building from a bare
  // literal would stop at the zero.
  Put(path, std::string("press(4)\r\n\0up(4)\r\n", 18));
  EXPECT_EQ(ReadScriptFile(path).script_bytes, "press(4)\r\n");
}

TEST_F(ScriptFileTest, ReplacingKeepsThePermissionBits) {
  const fs::path path = folder_ / "test.zandor";
  Put(path, "old");
  // 0640 differs from the mode a fresh file usually gets, so a match afterwards shows the mode was
  // carried over to the replacement.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteScriptFile(path, kScript).ok);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Contents(path), kScript);
}

TEST_F(ScriptFileTest, SaveThroughALinkReplacesItsTarget) {
  const fs::path target = folder_ / "real.zandor";
  const fs::path link = folder_ / "link.zandor";
  Put(target, "old");
  fs::create_symlink(target, link);
  ASSERT_TRUE(WriteScriptFile(link, kScript).ok);
  // The link itself must still be a link, not a regular file put in its place.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Contents(target), kScript);
}

// A write that fails half way (the file-size limit stands in for a full disk)
// leaves the old file whole and no temporary file behind.
TEST_F(ScriptFileTest, FailedSaveLeavesTheOldFileIntact) {
  // RLIMIT_FSIZE is lowered to 16 bytes and a 1000-byte save is attempted. SIGXFSZ is ignored, so
  // the write fails with EFBIG instead of killing the test process.
  const fs::path path = folder_ / "test.zandor";
  Put(path, "old script\r\n");

  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ScriptFileStatus status = WriteScriptFile(path, std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler are restored before any EXPECT, so a failure report or a later test
  // is not cut short by them.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error_number, EFBIG);
  // The message has to name the file and carry the system's text for the error number.
  EXPECT_NE(status.message.find(path.string()), std::string::npos) << status.message;
  EXPECT_NE(status.message.find(std::generic_category().message(EFBIG)), std::string::npos) << status.message;
  EXPECT_EQ(Contents(path), "old script\r\n");
  EXPECT_EQ(EntriesInFolder(), 1u);
}

TEST_F(ScriptFileTest, SaveIntoAMissingFolderSaysWhy) {
  // The parent folder does not exist, so the save cannot even create its file and must report
  // ENOENT.
  const fs::path path = folder_ / "no-such-folder" / "test.zandor";
  const ScriptFileStatus status = WriteScriptFile(path, kScript);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error_number, ENOENT);
  EXPECT_NE(status.message.find(path.string()), std::string::npos) << status.message;
}

TEST_F(ScriptFileTest, LoadOpensTheFileForReadingOnly) {
  const fs::path path = folder_ / "read-only.zandor";
  Put(path, kScript);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // How the file was closed tells how it was opened, also for a privileged user.
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  // Only close events are watched, and whether a close is the write or no-write kind shows the
  // mode the file was opened in.
  ASSERT_GE(::inotify_add_watch(watcher, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);

  const ScriptFileContents loaded = ReadScriptFile(path);
  ASSERT_TRUE(loaded.status.ok) << loaded.status.message;
  EXPECT_EQ(loaded.script_bytes, kScript);

  // The alignment lets the buffer hold inotify_event records that the kernel writes into it.
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watcher, events, sizeof events);
  ::close(watcher);
  // At least one whole event must have arrived; IN_NONBLOCK makes the read return at once instead
  // of waiting.
  ASSERT_GE(got, static_cast<ssize_t>(sizeof(inotify_event)));
  inotify_event first {};
  // The first event's fixed part is copied out rather than read through a cast pointer.
  std::memcpy(&first, events, sizeof first);
  EXPECT_EQ(first.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), static_cast<std::uint32_t>(IN_CLOSE_NOWRITE));
}

TEST_F(ScriptFileTest, UnreadableFilesGiveAClearError) {
  const fs::path fifo = folder_ / "pipe.zandor";
  // The fifo's mode is 0600, so opening it is not blocked by permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = folder_ / "large.zandor";
  // The comma operator first creates the empty file and then passes its path on; it is resized to
  // one byte past kMaxScriptFileBytes.
  fs::resize_file((Put(large, ""), large), kMaxScriptFileBytes + 1);

  struct Case {
    fs::path path;
    int error_number;
  } cases[] = {
      {folder_ / "missing.zandor", ENOENT},
      {folder_, EISDIR},
      {fifo, EINVAL},  // refused at once, not waited on
      {large, EFBIG},
  };
  // Each refusal has to give its own error number, a message naming the path, and no bytes.
  for (const Case& c : cases) {
    const ScriptFileContents loaded = ReadScriptFile(c.path);
    EXPECT_FALSE(loaded.status.ok) << c.path;
    EXPECT_EQ(loaded.status.error_number, c.error_number) << c.path;
    EXPECT_NE(loaded.status.message.find(c.path.string()), std::string::npos) << loaded.status.message;
    EXPECT_TRUE(loaded.script_bytes.empty());
  }
  EXPECT_NE(ReadScriptFile(folder_ / "missing.zandor").status.message.find(std::generic_category().message(ENOENT)),
            std::string::npos);
}

}  // namespace
}  // namespace pelmar
