// Reading a whole regular file that a user named: never waits on a pipe,
// refuses folders, devices and files over a size bound, and says why.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pelmar {

struct RegularFileRead {
  int error_number = 0;      // errno of the failure; 0 when the file was read
  bool not_regular = false;  // a pipe, device or socket (error_number is then EINVAL)
  std::string bytes;         // the whole file, when it was read
  bool ok() const { return error_number == 0; }
};

// Opens `path` read-only without following a wait on a pipe, and reads it to
// its end. A folder gives EISDIR, a pipe, device or socket `not_regular`, a
// file over `max_bytes` (also one that grows past it while being read) EFBIG.
RegularFileRead ReadRegularFile(const std::filesystem::path& path, std::size_t max_bytes);

// The system's text for an errno value (English, as strerror gives it).
std::string ErrorText(int error_number);

}  // namespace pelmar
