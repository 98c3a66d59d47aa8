#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace pelmar
