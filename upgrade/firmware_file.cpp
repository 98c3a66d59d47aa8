#include "upgrade/firmware_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "upgrade/firmware_cipher.h"

namespace pelmar {

namespace {

constexpr const char* kFirmwarePattern = "*.A";

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

void ClearFirmwareBuffer(FirmwareBuffer& buffer) {
  buffer.bytes.fill(0);
  buffer.bytes_read = 0;
  buffer.loaded = false;
  buffer.file_name.clear();
}

// The header tests and the decipher of every whole block, over the first
// `length` bytes of the buffer.
int TestAndDecipher(FirmwareBuffer& buffer, std::size_t length) {
  buffer.bytes_read = length;
  const std::span<std::uint8_t> bytes(buffer.bytes);
  // The fields must come from this file: a shorter one would be judged on zeros.
  if (length < kFirmwareHeaderFieldsEnd) return kFirmwareBadHeader;
  if (get_u32le(bytes, kFirmwareMarkerOffset) != kFirmwareMarker) return kFirmwareBadHeader;
  // The upgrade flashes ImageLength bytes after the header; they must all be in the file.
  const std::size_t image_bytes = length > kFirmwareHeaderSize ? length - kFirmwareHeaderSize : 0;
  if (get_u32le(bytes, kFirmwareImageLengthOffset) > image_bytes) return kFirmwareBadHeader;

  const CipherKey key = CipherKeyFromBytes(bytes.subspan(kFirmwareKeyOffset).first<kCipherKeyBytes>());
  const std::size_t blocks = image_bytes / kFirmwareBlockSize;
  for (std::size_t b = 0; b < blocks; ++b) {
    DecipherBlock(bytes.subspan(kFirmwareHeaderSize + b * kFirmwareBlockSize, kFirmwareBlockSize), key,
                  kFirmwareCipher);
  }
  buffer.loaded = true;
  return kFirmwareLoaded;
}

// Reads the file at `path` into the cleared buffer and tests it.
int ReadFirmwareFile(const std::filesystem::path& path, FirmwareBuffer& buffer) {
  // Non-blocking, so that a pipe put in the regular file's place cannot hold the open.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return kFirmwareNotFound;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return kFirmwareNotFound;
  if (status.st_size >= static_cast<off_t>(kFirmwareBufferSize)) return kFirmwareTooLarge;

  std::size_t length = 0;
  while (length < buffer.bytes.size()) {
    const ssize_t got = ::read(file.get(), buffer.bytes.data() + length, buffer.bytes.size() - length);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return kFirmwareNotFound;  // half a file must never be flashed
    }
    length += static_cast<std::size_t>(got);
  }
  // Only a file that grew since the size test fills the buffer.
  if (length >= kFirmwareBufferSize) return kFirmwareTooLarge;
  return TestAndDecipher(buffer, length);
}

}  // namespace

FirmwareBuffer& GetFirmwareBuffer() {
  static FirmwareBuffer buffer;
  return buffer;
}

std::optional<std::string> FindFirmwareFile(const std::filesystem::path& directory) {
  std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directory.c_str()));
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (::fnmatch(kFirmwarePattern, entry->d_name, FNM_PERIOD) == 0) names.emplace_back(entry->d_name);
  }
  // The listing order of a directory is arbitrary here; byte order of the
  // names makes "the first listed" of two equal times the same on every run.
  std::sort(names.begin(), names.end());

  std::optional<std::string> kept;
  timespec kept_time{};
  for (std::string& name : names) {
    struct stat status {};
    if (::fstatat(::dirfd(listing.get()), name.c_str(), &status, 0) != 0) continue;
    // Directories are skipped, and so is anything else that is not a regular file.
    if (!S_ISREG(status.st_mode)) continue;
    // The first candidate is kept whatever its time (even 0): only a strictly later one replaces it.
    if (!kept || Later(status.st_mtim, kept_time)) {
      kept = std::move(name);
      kept_time = status.st_mtim;
    }
  }
  return kept;
}

int LoadFirmwareFile(const std::filesystem::path& directory, FirmwareBuffer& buffer) {
  ClearFirmwareBuffer(buffer);
  std::optional<std::string> name = FindFirmwareFile(directory);
  if (!name) return kFirmwareNotFound;
  buffer.file_name = *name;
  return ReadFirmwareFile(directory / *name, buffer);
}

int LoadFirmwareBytes(std::span<const std::uint8_t> file, FirmwareBuffer& buffer) {
  ClearFirmwareBuffer(buffer);
  if (file.size() >= kFirmwareBufferSize) return kFirmwareTooLarge;
  std::copy(file.begin(), file.end(), buffer.bytes.begin());
  return TestAndDecipher(buffer, file.size());
}

std::span<const std::uint8_t> FirmwareImage(const FirmwareBuffer& buffer) {
  if (!buffer.loaded) return {};
  return std::span<const std::uint8_t>(buffer.bytes)
      .subspan(kFirmwareHeaderSize, get_u32le(buffer.bytes, kFirmwareImageLengthOffset));
}

}  // namespace pelmar
