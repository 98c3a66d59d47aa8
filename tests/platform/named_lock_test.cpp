#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace pelmar {
namespace {

using Clock = std::chrono::steady_clock;

TEST(NamedLock, AnotherProcessWaitsWhileItIsHeldAndGetsItWhenTheHolderDies) {
  const std::string name = "pelmar-test-lock-" + std::to_string(getpid());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedLock lock(name);
    lock.lock();
    char c = 1;
    (void)!write(ready[1], &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(0);  // dies holding the lock
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  NamedLock lock(name);
  ASSERT_TRUE(lock.shared());
  auto start = Clock::now();
  lock.lock();
  auto waited = Clock::now() - start;
  lock.unlock();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  unlink(lock.path().c_str());
  close(ready[0]);
  close(ready[1]);
}

TEST(NamedLock, TheOwningThreadMayTakeItAgain) {
  NamedLock lock("pelmar-test-lock-reentry-" + std::to_string(getpid()));
  lock.lock();
  lock.lock();
  lock.unlock();
  lock.unlock();
  std::thread other([&] {
    lock.lock();
    lock.unlock();
  });
  other.join();
  unlink(lock.path().c_str());
}


// Sets an environment variable (or removes it) for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

namespace fs = std::filesystem;

// Without a runtime directory the lock lives in <temp>/pelmar-<uid>, a name
// anyone can take first: only a folder of this user's that no one else can
// write into is used; otherwise the lock is not shared (and cannot be held
// by someone else for ever).
TEST(NamedLock, TheTempFolderIsUsedOnlyWhileItIsTheUsersAlone) {
  std::string base = (fs::temp_directory_path() / "pelmar-lock-base-XXXXXX").string();
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  ScopedVariable no_runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedVariable temp("TMPDIR", base.c_str());
  const std::string folder = base + "/pelmar-" + std::to_string(getuid());
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);

  const struct {
    const char* what;
    std::function<void()> prepare;
    bool shared;
  } cases[] = {
      {"made by the lock", [] {}, true},
      {"there already, private", [&] { mkdir(folder.c_str(), 0700); }, true},
      {"writable by others",
       [&] {
         mkdir(folder.c_str(), 0700);
         chmod(folder.c_str(), 0777);
       },
       false},
      {"a link to another folder", [&] { (void)!symlink(elsewhere.c_str(), folder.c_str()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    c.prepare();
    NamedLock lock("busy");
    EXPECT_EQ(lock.shared(), c.shared);
    EXPECT_EQ(lock.path(), c.shared ? folder + "/busy" : "");
    lock.lock();  // still excludes this process's threads
    lock.unlock();
    if (c.shared) {
      struct stat st {};
      ASSERT_EQ(lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  EXPECT_FALSE(fs::exists(elsewhere + "/busy")) << "nothing was created through the link";
  fs::remove_all(base);
}

TEST(NamedLock, ALinkInTheLockFilesPlaceIsNotFollowed) {
  const std::string name = "pelmar-test-lock-link-" + std::to_string(getpid());
  const std::string target = NamedLock::PathFor(name) + "-target";
  ASSERT_EQ(symlink(target.c_str(), NamedLock::PathFor(name).c_str()), 0);
  NamedLock lock(name);
  EXPECT_FALSE(lock.shared());
  EXPECT_FALSE(fs::exists(target)) << "the link's target was created";
  unlink(lock.path().c_str());
}

}  // namespace
}  // namespace pelmar
