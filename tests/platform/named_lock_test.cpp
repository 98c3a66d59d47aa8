#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pelmar {
namespace {

using std::chrono::milliseconds;

// How long a waiter is given to show that it is kept out: a lock that lets
// it in lets it in at once, so a short look is enough and never fails a
// sound lock on a loaded machine.
constexpr milliseconds kKeptOut{150};
// How long a waiter may take to get in once the lock is free: generous, as
// the machine may be busy; a waiter that never gets in fails here instead
// of hanging the test.
constexpr milliseconds kGetsIn{20000};

// Takes `lock` on a thread of its own and releases it at once; it has got in
// once the promise is kept. A thread that never gets in is left behind, so
// that the test fails instead of hanging (its promise is shared with it).
class Waiter {
 public:
  explicit Waiter(NamedLock& lock)
      : got_in_(std::make_shared<std::promise<void>>()), future_(got_in_->get_future()),
        thread_([&lock, got_in = got_in_] {
          lock.lock();
          lock.unlock();
          got_in->set_value();
        }) {}
  ~Waiter() {
    if (GetsIn()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  bool KeptOut() { return future_.wait_for(kKeptOut) == std::future_status::timeout; }
  bool GetsIn() { return future_.wait_for(kGetsIn) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<void>> got_in_;
  std::future<void> future_;
  std::thread thread_;
};

// Removes the lock's file and frees it, unless the test failed: a waiter
// that never got in may still be using it.
void Dispose(std::unique_ptr<NamedLock> lock) {
  unlink(lock->path().c_str());
  if (::testing::Test::HasFailure()) (void)lock.release();
}

std::string TestLockName(const char* what) {
  return std::string("pelmar-test-lock-") + what + "-" + std::to_string(getpid());
}

TEST(NamedLock, AnotherThreadIsKeptOutWhileItIsHeld) {
  auto lock = std::make_unique<NamedLock>(TestLockName("thread"));
  lock->lock();
  {
    Waiter other(*lock);
    EXPECT_TRUE(other.KeptOut()) << "a second thread got in while the lock was held";
    lock->unlock();
    EXPECT_TRUE(other.GetsIn()) << "a second thread stayed out after the release";
  }
  Dispose(std::move(lock));
}

// The owner takes the lock twice (as a named mutex allows) on a thread of
// its own, so that a lock that cannot be taken again fails here instead of
// hanging; another thread gets in only after the second release.
TEST(NamedLock, NestedHoldsKeepOthersOutUntilTheLastRelease) {
  auto lock = std::make_unique<NamedLock>(TestLockName("nested"));
  struct Steps {
    std::promise<void> held_twice, release_first, first_released, release_second;
  };
  auto steps = std::make_shared<Steps>();
  auto held_twice = steps->held_twice.get_future();
  auto first_released = steps->first_released.get_future();
  std::thread owner([held = lock.get(), steps] {
    held->lock();
    held->lock();
    steps->held_twice.set_value();
    steps->release_first.get_future().wait();
    held->unlock();
    steps->first_released.set_value();
    steps->release_second.get_future().wait();
    held->unlock();
  });
  if (held_twice.wait_for(kGetsIn) != std::future_status::ready) {
    ADD_FAILURE() << "the owning thread could not take the lock again";
    owner.detach();
    Dispose(std::move(lock));
    return;
  }
  {
    Waiter other(*lock);
    EXPECT_TRUE(other.KeptOut()) << "another thread got in during two holds";
    steps->release_first.set_value();
    ASSERT_EQ(first_released.wait_for(kGetsIn), std::future_status::ready);
    EXPECT_TRUE(other.KeptOut()) << "the first release of two let another thread in";
    steps->release_second.set_value();
    EXPECT_TRUE(other.GetsIn()) << "another thread stayed out after the last release";
  }
  owner.join();
  Dispose(std::move(lock));
}

// One byte over a pipe; false when the other side is gone.
bool Signal(int fd) {
  const char c = 1;
  return write(fd, &c, 1) == 1;
}
bool Await(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1;
}

// A child process takes the lock (once or twice) and holds it until the
// parent tells it to let go, hold by hold: by releasing it, or by dying while
// it holds it (the kernel releases it then). A releasing child stays alive
// until the parent got in, so its exit cannot be what let the parent in.
TEST(NamedLock, AnotherProcessIsKeptOutUntilTheHolderLetsGo) {
  const struct {
    const char* what;
    int holds;
    bool dies_holding;
  } cases[] = {
      {"the holder releases", 1, false},
      {"the holder dies holding it", 1, true},
      {"the holder releases the second of two holds", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = TestLockName("process");
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      NamedLock held(name);
      for (int i = 0; i < c.holds; ++i) held.lock();
      if (!Signal(ready[1])) _exit(2);
      for (int i = 0; i < c.holds; ++i) {
        if (!Await(go[0])) _exit(3);
        if (c.dies_holding) _exit(0);
        held.unlock();
        if (!Signal(ready[1])) _exit(4);
      }
      (void)Await(go[0]);  // until the parent got in (or gave up)
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    ASSERT_TRUE(Await(ready[0])) << "the child did not take the lock";
    auto lock = std::make_unique<NamedLock>(name);
    ASSERT_TRUE(lock->shared());
    {
      Waiter parent(*lock);
      for (int i = 0; i < c.holds; ++i) {
        EXPECT_TRUE(parent.KeptOut()) << "the parent got in while the child held the lock " << c.holds - i << " times";
        EXPECT_TRUE(Signal(go[1]));
        if (!c.dies_holding) {
          EXPECT_TRUE(Await(ready[0]));
        }
      }
      EXPECT_TRUE(parent.GetsIn()) << "the parent stayed out after the child let go";
      if (!c.dies_holding) Signal(go[1]);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Dispose(std::move(lock));
    close(ready[0]);
    close(go[1]);
  }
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
