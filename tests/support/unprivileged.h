// Runs a check as a user without root's right to open anything: a test run
// as root drops to nobody in a child process for it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pelmar::test {

inline constexpr uid_t kNobody = 65534;

// Runs `check` in a child process that is not root; its result.
inline bool AsUnprivilegedUser(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pelmar::test
