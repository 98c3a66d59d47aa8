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

// A folder of this user that no one else can write into (and no link to one).
// Anyone may create the fallback folder's name in the temp folder first; in a
// folder of theirs they could hold the lock for ever or plant a link.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string NamedLock::PathFor(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsDirectory(runtime)) return std::string(runtime) + "/" + name;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = IsDirectory(tmp) ? std::string(tmp) : std::string("/tmp");
  dir += "/pelmar-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);  // may exist already
  if (!IsPrivateFolder(dir)) return {};
  return dir + "/" + name;
}

NamedLock::NamedLock(const std::string& name) : path_(PathFor(name)) {
  // A link in the lock file's place is refused, not followed.
  if (!path_.empty()) fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
