// A lock shared by every process of the user that opens the same name: an
// flock on a file of that name in the user's runtime directory
// ($XDG_RUNTIME_DIR, else a private folder in the temp directory, used only
// while it is this user's alone). The kernel releases it when a holder dies. Within a process it also excludes threads,
// and the owning thread may take it again (as a named mutex allows).
#pragma once

#include <mutex>
#include <string>

namespace pelmar {

class NamedLock {
 public:
  explicit NamedLock(const std::string& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Waits without a time limit, as the box protocol expects.
  void lock();
  void unlock();

  const std::string& path() const { return path_; }
  // False when the lock file could not be opened; the lock then excludes
  // threads of this process only.
  bool shared() const { return fd_ >= 0; }

  // The file a lock named `name` uses; empty when the fallback folder in the
  // temp directory is not this user's alone (the lock is then not shared).
  static std::string PathFor(const std::string& name);

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;
  int fd_ = -1;
  std::string path_;
};

}  // namespace pelmar
