#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace pelmar {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

RegularFileRead Failure(int error_number) {
  RegularFileRead read;
  read.error_number = error_number;
  return read;
}

}  // namespace

std::string ErrorText(int error_number) { return std::generic_category().message(error_number); }

RegularFileRead ReadRegularFile(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failure(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure(errno);
  if (S_ISDIR(info.st_mode)) return Failure(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    RegularFileRead read = Failure(EINVAL);
    read.not_regular = true;
    return read;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return Failure(EFBIG);
  // Read to the end rather than trusting the size: the file may change meanwhile.
  RegularFileRead read;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure(errno);
    }
    if (got == 0) break;
    read.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    if (read.bytes.size() > max_bytes) return Failure(EFBIG);
  }
  return read;
}

}  // namespace pelmar
