/*
 * Saves and loads script files as raw bytes, and reports each failure as a ScriptFileStatus whose
 * message joins the action, the path and the errno text. A save resolves a symbolic link to its
 * target and creates a temporary file with a fresh name beside it using O_EXCL. It copies the old
 * file's permission bits, writes, fsyncs and closes the temporary file, and only then renames it
 * over the target and syncs the folder. A failure after the temporary file exists unlinks it. A
 * load goes through ReadRegularFile with a size cap and keeps the bytes up to the first zero, and
 * ReadScriptText then makes every line end a line feed.
 */
#include "scripts/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include "platform/regular_file.h"
#include "scripts/script_text.h"

namespace pelmar {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask
constexpr mode_t kPermissionBits = 07777;
// Names come from a 64-bit random generator; if all 32 names already exist, the save gives up, and
// errno is left as EEXIST from the last open.
constexpr int kTemporaryNameAttempts = 32;

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  // The moved-from object is left at -1, so only one destructor ever closes the descriptor.
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports close's own failure (a late write error shows here).
  bool Close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    // The descriptor is marked closed even when close fails, so the destructor never calls close a
    // second time on the same number.
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

std::string Reason(int error_number) { return ErrorText(error_number); }

ScriptFileStatus Failure(std::string_view what, const fs::path& path, int error_number, std::string reason) {
  ScriptFileStatus status;
  status.ok = false;
  status.error_number = error_number;
  // The message is the action, then the path between Chinese quotes, a full-width colon, then the
  // reason.
  status.message = std::string(what) + "“" + path.string() + "”：" + reason;
  return status;
}

ScriptFileStatus SaveFailure(const fs::path& path, int error_number) {
  return Failure("无法保存脚本文件", path, error_number, Reason(error_number));
}

ScriptFileStatus LoadFailure(const fs::path& path, int error_number, std::string reason) {
  return Failure("无法读取脚本文件", path, error_number, std::move(reason));
}

ScriptFileStatus LoadFailure(const fs::path& path, int error_number) {
  return LoadFailure(path, error_number, Reason(error_number));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried; partial writes shrink the view and loop until
    // every byte is out.
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // A write of zero bytes would loop forever, so it becomes a failure with EIO, which gives
      // the caller's errno a cause to report.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Creates a new, empty temporary file in `folder` that no one else has opened.
FileDescriptor CreateTemporaryFile(const fs::path& folder, fs::path& temporary) {
  // The generator is seeded once per process and shared by every save.
  static std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = folder / (".pelmar-save-" + std::to_string(generator()) + ".tmp");
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode));
    // Success or any error other than a name clash ends the search; the invalid FileDescriptor
    // returns before calling close, so errno from open reaches SaveFailure.
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return FileDescriptor{};
}

// Makes a finished rename durable; a folder that refuses fsync loses nothing now.
void SyncFolder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The fsync result is ignored: the rename has already happened.
  if (fd.valid()) ::fsync(fd.get());
}

bool EndsInExtension(const std::string& name) {
  if (name.size() < kScriptFileExtension.size()) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - kScriptFileExtension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    // Only ASCII letters are lowered, and the extension constant is lower case, so "a.ZanDor"
    // matches.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScriptFileExtension[i]) return false;
  }
  return true;
}

}  // namespace

fs::path ScriptFilePath(const fs::path& chosen) {
  // Only the last component is tested, so a folder named "x.zandor" does not count.
  if (EndsInExtension(chosen.filename().string())) return chosen;
  fs::path path = chosen;
  path += kScriptFileExtension;
  return path;
}

ScriptFileStatus WriteScriptFile(const fs::path& path, std::string_view script_bytes) {
  // Replace the file a link points to, not the link.
  fs::path target = path;
  std::error_code ignored;
  // symlink_status does not follow the link; if weakly_canonical fails, the save replaces the path
  // itself.
  if (fs::is_symlink(fs::symlink_status(path, ignored))) {
    fs::path resolved = fs::weakly_canonical(path, ignored);
    if (!ignored) target = resolved;
  }
  fs::path folder = target.parent_path();
  // A bare name such as "a.zandor" has no parent, so the temporary file goes in the working
  // directory beside it.
  if (folder.empty()) folder = ".";

  fs::path temporary;
  FileDescriptor fd = CreateTemporaryFile(folder, temporary);
  if (!fd.valid()) return SaveFailure(path, errno);

  struct stat old_file {};
  // Only an existing regular target lends its mode; a new file keeps 0666 narrowed by the umask.
  const bool keep_mode = ::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode);
  // Best effort: a file system without permission bits still takes the save.
  if (keep_mode) ::fchmod(fd.get(), old_file.st_mode & kPermissionBits);

  int error_number = 0;
  // The data is flushed before the rename, so the name never points at a file whose bytes are not
  // yet on disk.
  if (!WriteAll(fd.get(), script_bytes) || ::fsync(fd.get()) != 0) error_number = errno;
  // A close error counts only when nothing failed earlier, so the first errno is the one reported.
  if (!fd.Close() && error_number == 0) error_number = errno;
  if (error_number == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(temporary.c_str());
    return SaveFailure(path, error_number);
  }
  SyncFolder(folder);
  return {};
}

ScriptFileContents ReadScriptFile(const fs::path& path) {
  ScriptFileContents contents;
  RegularFileRead file = ReadRegularFile(path, kMaxScriptFileBytes);
  // This is checked before ok(), so a directory or device gets its own reason instead of the errno
  // text.
  if (file.not_regular) {
    contents.status = LoadFailure(path, file.error_number, "不是普通文件");
    return contents;
  }
  if (!file.ok()) {
    contents.status = LoadFailure(path, file.error_number);
    return contents;
  }
  // The editor shows the text up to the first zero byte.
  std::string bytes = std::move(file.bytes);
  // For example, bytes "ab\0cd" load as "ab".
  if (const std::size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  contents.script_bytes = std::move(bytes);
  return contents;
}

ScriptFileContents ReadScriptText(const fs::path& path) {
  ScriptFileContents contents = ReadScriptFile(path);
  contents.script_bytes = ScriptTextFromBytes(contents.script_bytes);
  return contents;
}

std::string ScriptTextFromBytes(std::string_view bytes) { return NormalizeLineEnds(bytes.substr(0, bytes.find('\0'))); }

}  // namespace pelmar
