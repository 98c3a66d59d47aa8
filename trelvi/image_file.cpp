/*
 * Turns a firmware file into one flash image. ReadFileBytes loads the whole file or standard
 * input, and ImageFromBytes settles the format, from the first bytes when it is auto. The HEX or
 * ELF parser then yields address chunks, and Assemble lays them over a buffer of the fill byte
 * that starts at the base address. A raw file bypasses the parsers and becomes the image byte for
 * byte. Failures come back as text that begins with the file's name, and WriteFileBytes writes
 * bytes out the same way, with "-" naming a standard stream.
 */
#include "image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace trelvi::cli {

namespace {

constexpr std::string_view kStandardStream = "-";
constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kReadChunk = 64 * 1024;

// Upper-case hex with a 0x prefix and no padding, so 32768 becomes "0x8000".
std::string HexAddress(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(address));
  return text;
}

bool LooksLikeElf(std::span<const std::uint8_t> file) {
  return file.size() >= sizeof kElfMagic && std::equal(std::begin(kElfMagic), std::end(kElfMagic), file.begin());
}

// A HEX text starts with a colon, after blank space at most.
bool LooksLikeHex(std::span<const std::uint8_t> file) {
  // An empty or all-blank file yields false, and the auto format then takes it as raw.
  for (std::uint8_t c : file) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == ':';
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path, std::string& error) {
  const bool standard_input = path == kStandardStream;
  const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // The file is read in 64 KiB chunks into a growing vector. An interrupted read is retried, and a
  // read error or the size limit stops the loop with `error` set.
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    // The limit is checked before appending, so the chunk that would pass kMaxFileBytes is never
    // stored. The message gives the limit in MiB: 64 << 20 shifted right by 20 reads "larger than
    // 64 MiB".
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      error = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (!standard_input) ::close(fd);
  // Failure is judged by `error` being non-empty, which is why every failing branch above sets it
  // before breaking.
  if (!error.empty()) return std::nullopt;
  return bytes;
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  const bool to_stdout = path == kStandardStream;
  const int fd = to_stdout ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`. A return of 0 counts as
  // failure so the loop cannot spin.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // errno is saved before close, which could overwrite it. A close error counts only when every
  // write succeeded, so an earlier write error is the one reported.
  int saved_errno = ok ? 0 : errno;
  if (!to_stdout && fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) error = std::strerror(saved_errno != 0 ? saved_errno : EIO);
  return ok;
}

namespace {

// Lays the chunks out from the base; later chunks win where they overlap.
ImageResult Assemble(const std::vector<ImageChunk>& chunks, const std::string& name, ImageFormat format,
                     std::uint64_t base, std::uint8_t fill) {
  std::uint64_t end = base;
  for (const ImageChunk& c : chunks) {
    if (c.address < base) {
      return {std::nullopt, name + ": data at " + HexAddress(c.address) + " lies below the base address " +
                                HexAddress(base)};
    }
    // For example, base 0x8000 with a 16-byte chunk at 0x8000 and a 4-byte chunk at 0x8100 gives
    // end 0x8104. The image is then 0x104 bytes, and 0x8010 to 0x80FF hold the fill byte.
    end = std::max(end, c.address + c.bytes.size());
  }
  // This is checked before allocating. A HEX file whose addresses start at 0x08000000, read with
  // base 0, fails here with the --base hint instead of asking for a huge buffer.
  if (end - base > kMaxImageBytes) {
    return {std::nullopt, name + ": the data reach " + HexAddress(end) + ", " + HexAddress(end - base) +
                              " bytes from the base address " + HexAddress(base) +
                              ", more than any chip's flash; give the flash's address with --base"};
  }
  LoadedImage image;
  image.base = base;
  image.format = format;
  image.chunks = chunks.size();
  image.bytes.assign(static_cast<std::size_t>(end - base), fill);
  // Chunks are copied in file order, which is what makes later chunks win where they overlap.
  for (const ImageChunk& c : chunks) {
    std::copy(c.bytes.begin(), c.bytes.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(c.address - base));
  }
  if (image.bytes.empty()) return {std::nullopt, name + ": holds no data"};
  return {std::move(image), {}};
}

}  // namespace

std::string_view FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kRaw: return "raw";
    case ImageFormat::kHex: return "hex";
    case ImageFormat::kElf: return "elf";
    case ImageFormat::kAuto: break;
  }
  return "auto";
}

std::optional<ImageFormat> ParseFormat(std::string_view text) {
  for (ImageFormat f : {ImageFormat::kAuto, ImageFormat::kRaw, ImageFormat::kHex, ImageFormat::kElf}) {
    if (text == FormatName(f)) return f;
  }
  return std::nullopt;
}

ImageResult ImageFromBytes(std::span<const std::uint8_t> file, const std::string& name,
                           const ImageOptions& options) {
  ImageFormat format = options.format;
  // ELF is tested first, by its magic. Any other file whose first non-blank byte is ':' is HEX,
  // and everything else is raw.
  if (format == ImageFormat::kAuto) {
    format = LooksLikeElf(file) ? ImageFormat::kElf : LooksLikeHex(file) ? ImageFormat::kHex : ImageFormat::kRaw;
  }
  if (format == ImageFormat::kRaw) {
    if (options.base) return {std::nullopt, name + ": a raw binary has no addresses, so --base does not apply"};
    if (file.empty()) return {std::nullopt, name + ": holds no data"};
    if (file.size() > kMaxImageBytes) {
      return {std::nullopt, name + ": " + std::to_string(file.size()) + " bytes, more than any chip's flash"};
    }
    LoadedImage image;
    image.bytes.assign(file.begin(), file.end());
    image.chunks = 1;
    return {std::move(image), {}};
  }
  const ChunksResult read = format == ImageFormat::kHex ? ReadIntelHex(file) : ReadElfSegments(file);
  if (!read.ok()) {
    std::string error = name + ": " + read.error;
    if (options.format == ImageFormat::kAuto) {
      error += " (read as " + std::string(FormatName(format)) + "; --format raw takes it as a binary)";
    }
    return {std::nullopt, error};
  }
  std::uint64_t base = 0;
  if (options.base) {
    base = *options.base;
  } else if (format == ImageFormat::kElf && !read.chunks.empty()) {
    base = std::min_element(read.chunks.begin(), read.chunks.end(), [](const ImageChunk& a, const ImageChunk& b) {
             return a.address < b.address;
           })->address;
  }
  return Assemble(read.chunks, name, format, base, options.fill);
}

ImageResult LoadImageFile(const std::string& path, const ImageOptions& options) {
  const std::string name = path == kStandardStream ? "<stdin>" : path;
  std::string error;
  const auto bytes = ReadFileBytes(path, error);
  if (!bytes) return {std::nullopt, name + ": " + error};
  return ImageFromBytes(*bytes, name, options);
}

}  // namespace trelvi::cli
