// Finding a bootloader that is plugged in but may not be opened, on a
// made-up sysfs and usbfs.
#include "upgrade/bootloader_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/unprivileged.h"

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

class FakeUsb {
 public:
  FakeUsb() : root_(fs::temp_directory_path() / ("pelmar-usb-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(sysfs());
    fs::create_directories(usbfs());
  }
  ~FakeUsb() { fs::remove_all(root_); }
  FakeUsb(const FakeUsb&) = delete;
  FakeUsb& operator=(const FakeUsb&) = delete;

  fs::path sysfs() const { return root_ / "sys"; }
  fs::path usbfs() const { return root_ / "dev"; }

  // A device `name` with this product ID at bus/address, its node readable
  // and writable by its owner only (`open_to_all`: by everyone).
  void Add(const std::string& name, const std::string& product, int bus, int address, bool open_to_all) {
    const fs::path device = sysfs() / name;
    fs::create_directories(device);
    std::ofstream(device / "idProduct") << product << "\n";
    std::ofstream(device / "busnum") << bus << "\n";
    std::ofstream(device / "devnum") << address << "\n";
    char node[48];
    std::snprintf(node, sizeof node, "%03d/%03d", bus, address);
    fs::create_directories((usbfs() / node).parent_path());
    std::ofstream(usbfs() / node) << "";
    ::chmod((usbfs() / node).c_str(), open_to_all ? 0666 : (geteuid() == 0 ? 0600 : 0000));
  }

  // What an unprivileged user is told (as a child process's exit: 0 when it matches).
  bool DeniedIs(const std::string& expected) const {
    return AsUnprivilegedUser([&] { return DeniedBootloaderNode(sysfs(), usbfs()) == expected; });
  }

 private:
  fs::path root_;
};

TEST(BootloaderAccess, OnlyABootloaderWhoseNodeIsClosedIsNamed) {
  FakeUsb usb;
  fs::permissions(usb.sysfs().parent_path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(usb.DeniedIs("")) << "no devices";
  usb.Add("1-1", "c52b", 1, 3, false);  // another device, closed: none of our business
  usb.Add("1-2", "55e0", 1, 4, true);   // a bootloader we may open
  EXPECT_TRUE(usb.DeniedIs(""));
  usb.Add("2-1", "e036", 2, 7, false);  // a bootloader we may not open
  EXPECT_TRUE(usb.DeniedIs((usb.usbfs() / "002/007").string()));
}

}  // namespace
}  // namespace pelmar::test
