/*
 * Sets up a simulated firmware upgrade. The constructor points the USB layer at the virtual
 * bootloader plugin through environment variables and installs a bootloader access check. It then
 * writes a packed firmware file into a fresh temporary folder, recording any failure in error_.
 * The image and key are fixed, so every run flashes the same bytes. The destructor installs a
 * check that returns DeniedBootloaderNode() and removes the folder.
 */
#include "sim/simulated_upgrade/simulated_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "isp/os/usb_layer.h"
#include "sim/firmware_pack/firmware_pack.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "upgrade/bootloader_access.h"
#include "upgrade/firmware_upgrade.h"

namespace pelmar::sim {

namespace {

namespace fs = std::filesystem;

// 40 whole blocks of 1 KiB and a tail shorter than a cipher block.
constexpr std::size_t kImageBlocks = 40;
constexpr std::size_t kImageBlockBytes = 1024;
constexpr std::size_t kImageTail = 90;
constexpr std::string_view kImageBanner = "pelmar simulated firmware image\n";
// A fixed seed and key, so every simulated run flashes the same bytes.
constexpr std::uint32_t kImageSeed = 0x5EED1A7E;
constexpr ::sim::FirmwareKeyBytes kSimulatedKey{0x70, 0x65, 0x6C, 0x6D, 0x61, 0x72, 0x2D, 0x73,
                                         0x69, 0x6D, 0x2D, 0x6B, 0x65, 0x79, 0x21, 0x00};
constexpr std::string_view kFolderPattern = "pelmar-simulate-XXXXXX";

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

fs::path FindPlugin(const fs::path& program_dir) {
  // The plugin is looked for beside the program first, then in the installed plugin folder below
  // it. The result is empty when neither is a regular file.
  const fs::path candidates[] = {program_dir / kVirtualBootloaderPlugin,
                                 program_dir / PELMAR_INSTALLED_PLUGIN_DIR / kVirtualBootloaderPlugin};
  std::error_code ignored;
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ignored)) return candidate;
  }
  return {};
}

bool WriteWhole(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Errno("cannot create " + path.string());
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write cut short by a signal is retried; a zero or failed write ends with the error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = Errno("cannot write " + path.string());
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The result of close is checked because a write error may first show there.
  if (::close(fd) != 0) {
    error = Errno("cannot write " + path.string());
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> SimulatedFirmwareImage() {
  // 40 * 1024 + 90 = 41050 bytes: 160 whole cipher blocks and a 90-byte tail that PackFirmware
  // leaves plain.
  std::vector<std::uint8_t> image(kImageBlocks * kImageBlockBytes + kImageTail);
  std::uint32_t state = kImageSeed;
  for (std::uint8_t& b : image) {
    // xorshift32: varied bytes, so a block out of place would show.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  // The banner overwrites the first filled bytes, so the image starts with readable text.
  std::copy(kImageBanner.begin(), kImageBanner.end(), image.begin());
  return image;
}

std::string SimulatedBootloaderText(unsigned polls) {
  char text[96];
  std::snprintf(text, sizeof text, "series=0x%02X,type=0x%02X,flash=0x%X,appear=%u", kSimulatedSeriesCode,
                kSimulatedChipType, kSimulatedCodeFlash, polls);
  return text;
}

SimulatedUpgrade::SimulatedUpgrade(const fs::path& program_dir, bool not_allowed) {
  fs::path plugin = FindPlugin(program_dir);
  if (plugin.empty()) {
    plugin = program_dir / kVirtualBootloaderPlugin;
    error_ = "the virtual bootloader " + plugin.string() + " is missing: the upgrade will find no bootloader";
  }
  ::setenv(trelvi::os::kUsbDriverVariable, plugin.c_str(), 0);
  // A bootloader that may not be opened is one the library never lists.
  ::setenv(kVirtualUsbVariable, not_allowed ? "" : SimulatedBootloaderText().c_str(), 0);
  auto polls = std::make_shared<unsigned>(0);
  SetBootloaderAccessCheck([not_allowed, polls]() -> std::string {
    // Without not_allowed, the check always returns empty and counts nothing. With it, the
    // kSimulatedBootloaderPolls-th call and every later call return kSimulatedBootloaderNode. The
    // count sits in a shared counter that the lambda keeps alive.
    if (!not_allowed || ++*polls < kSimulatedBootloaderPolls) return {};
    return std::string(kSimulatedBootloaderNode);
  });

  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / kFolderPattern).string();
  // mkdtemp fills in XXXXXX in place, so the pattern must be a writable string. folder_ is set
  // only after that succeeds, so the destructor has an empty folder_ to skip otherwise.
  if (ec || ::mkdtemp(pattern.data()) == nullptr) {
    error_ = Errno("cannot make a folder for the simulated firmware file");
    return;
  }
  folder_ = pattern;
  const auto file = ::sim::PackFirmware(SimulatedFirmwareImage(), kSimulatedKey);
  std::string write_error;
  if (!file || !WriteWhole(folder_ / kSimulatedFirmwareName, *file, write_error)) {
    // error_ receives the write error, or a size message when PackFirmware refused the image.
    error_ = file ? write_error : "the simulated image does not fit a firmware file";
  }
}

SimulatedUpgrade::~SimulatedUpgrade() {
  SetBootloaderAccessCheck([] { return DeniedBootloaderNode(); });
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace pelmar::sim
