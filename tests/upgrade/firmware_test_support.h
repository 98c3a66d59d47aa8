// Small fixtures for the firmware tests: hex bytes, a temporary folder,
// files with a chosen last-write time.
#pragma once

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::test {

using Bytes = std::vector<std::uint8_t>;

// Bytes from hexadecimal digits (an even count).
Bytes FromHex(std::string_view hex);

// A fresh folder under the temp folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);

// Sets the last-write time of `path` (the target of a symbolic link).
void SetWriteTime(const std::filesystem::path& path, timespec time);

}  // namespace pelmar::test
