// Converts an Intel HEX file into a binary image with the library's
// converter, as one whole process: the side of the HEX benchmark that is ours.
// Usage: isp_hex2bin <file.hex> <file.bin>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "isp/services/intel_hex.h"

namespace {

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "isp_hex2bin: %s %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

// The whole file, mapped read-only.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<std::size_t>(info.st_size);
      void* data = size_ == 0 ? nullptr : ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const std::uint8_t*>(data);
        ok_ = true;
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: isp_hex2bin <file.hex> <file.bin>\n");
    return 2;
  }
  const MappedFile text(argv[1]);
  if (!text.ok()) return Fail("cannot read", argv[1]);

  // Data may land anywhere below the text length; the converter clears it.
  const std::size_t image_size = text.bytes().size();
  const std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[image_size]);
  std::uint32_t length = 0;
  if (trelvi::HexToBin(text.bytes(), {image.get(), image_size}, length) == 0) {
    std::fprintf(stderr, "isp_hex2bin: %s is not a HEX file the converter takes\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return Fail("cannot create", argv[2]);
  const bool written = std::fwrite(image.get(), 1, length, out) == length;
  if (std::fclose(out) != 0 || !written) return Fail("cannot write", argv[2]);
  return 0;
}
