// pelmar-fwpack: enciphers a plain image into a firmware file.
//   pelmar-fwpack [--key HEX32] IN OUT
// Without --key the key is random; either way it is printed on stdout.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sim/firmware_pack/firmware_pack.h"

namespace {

// Exit statuses: 64 for wrong arguments, with the usage printed, and 1 when reading, packing or
// writing fails.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: pelmar-fwpack [--key HEX32] IN OUT\n"
    "       pelmar-fwpack --help | --version\n"
    "  Enciphers the plain image IN into the firmware file OUT (a 1024-byte\n"
    "  header with marker, image length and key, then the image).\n"
    "  --key HEX32  the 16 key bytes as 32 hexadecimal digits, in header order;\n"
    "               without it a random key is drawn. The key is printed.\n";

// Prints the problem and then the usage on stderr and yields the usage status, so a caller can
// return it directly.
int Usage(const std::string& problem) {
  std::cerr << "pelmar-fwpack: " << problem << "\n" << kUsage;
  return kExitUsage;
}

// Reads at most `limit` + 1 bytes, enough to tell that a file is too large.
bool ReadImage(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The buffer holds one byte more than the limit. A file of exactly limit bytes keeps its size,
  // and a longer one reads limit + 1 bytes, which PackFirmware then refuses.
  image.resize(limit + 1);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // Reaching end of file sets failbit but not badbit, so a short file counts as read; gcount then
  // gives the bytes actually read.
  if (in.bad()) return false;
  image.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// Writes beside the target, then renames: a failed write leaves an old OUT as it was.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The process id in the name keeps two runs that write the same OUT from sharing one temporary
  // file.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failure to flush buffered bytes show in the stream state as
    // well.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  // When the rename fails, the temporary file is removed and OUT is left as it was.
  if (error) std::remove(temporary.c_str());
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help and --version count only when given alone; "--help X" is taken as two file names.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return kExitDone;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::cout << "pelmar-fwpack " PELMAR_VERSION "\n";
    return kExitDone;
  }
  std::optional<sim::FirmwareKeyBytes> key;
  // --key is recognised only as the first argument. It is removed together with its value, so what
  // remains must be exactly IN and OUT.
  if (!args.empty() && args[0] == "--key") {
    if (args.size() < 2) return Usage("--key needs 32 hexadecimal digits");
    key = sim::ParseFirmwareKey(args[1]);
    if (!key) return Usage("the key must be 32 hexadecimal digits: " + args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return Usage("give one input and one output file");
  // The key is printed only after OUT has been written, so a run that fails prints no key.
  if (!key) key = sim::RandomFirmwareKey();

  std::vector<std::uint8_t> plain;
  if (!ReadImage(args[0], sim::kLargestPlainImage, plain)) {
    std::cerr << "pelmar-fwpack: cannot read " << args[0] << "\n";
    return kExitFailed;
  }
  const auto file = sim::PackFirmware(plain, *key);
  if (!file) {
    std::cerr << "pelmar-fwpack: " << args[0] << " is larger than " << sim::kLargestPlainImage
              << " bytes; the firmware file would not be accepted\n";
    return kExitFailed;
  }
  if (!WriteFile(args[1], *file)) {
    std::cerr << "pelmar-fwpack: cannot write " << args[1] << "\n";
    return kExitFailed;
  }
  std::cout << "key " << sim::FormatFirmwareKey(*key) << "\n";
  return kExitDone;
}
