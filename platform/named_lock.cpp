#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pelmar {

namespace {
bool IsDirectory(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string NamedLock::PathFor(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsDirectory(runtime)) return std::string(runtime) + "/" + name;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = IsDirectory(tmp) ? std::string(tmp) : std::string("/tmp");
  dir += "/pelmar-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);  // may exist already
  return dir + "/" + name;
}

NamedLock::NamedLock(const std::string& name) : path_(PathFor(name)) {
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

NamedLock::~NamedLock() {
  if (fd_ >= 0) close(fd_);
}

void NamedLock::lock() {
  mutex_.lock();
  if (depth_++ == 0 && fd_ >= 0) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void NamedLock::unlock() {
  if (--depth_ == 0 && fd_ >= 0) flock(fd_, LOCK_UN);
  mutex_.unlock();
}

}  // namespace pelmar
