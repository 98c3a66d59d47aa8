/*
 * Test helpers for the firmware tests: hex text to bytes, a private temporary folder removed on
 * destruction, whole-file binary read and write, and setting a file's times.
 */
#include "tests/upgrade/firmware_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pelmar::test {

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  // Takes two digits at a time, and a trailing odd digit is dropped. std::stoul throws on a pair
  // with no hex digit at its start and stops early inside one such as "ag".
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmar-firmware-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so after success `pattern` holds the created folder's
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Uses the error_code overload so the destructor never throws, even if removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so both a failed open and a short write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary, and a missing file yields no bytes rather than an error.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetWriteTime(const std::filesystem::path& path, timespec time) {
  const timespec times[2] = {time, time};
  // Flag 0 follows symbolic links and sets both access and modification time to `time`.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace pelmar::test
