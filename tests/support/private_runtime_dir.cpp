// Every test program gets a runtime directory of its own before main runs, so
// the named lock "busy" it takes is shared only with the processes it starts
// itself (children inherit the environment), never with test programs that
// ctest runs beside it or with a pelmar the user has open. Timing assertions
// on the box link then measure the link, not another program's hold.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir() : owner_(getpid()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmar-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~PrivateRuntimeDir() {
    // Forked children that exit normally must not pull the folder away.
    if (path_.empty() || getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

 private:
  pid_t owner_;
  std::string path_;
};

const PrivateRuntimeDir private_runtime_dir;

}  // namespace
