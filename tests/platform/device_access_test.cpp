/*
 * Checks that OpenNotAllowed is true only when a file exists but its permissions refuse the
 * caller. Each check runs as an unprivileged user against a private temporary folder holding one
 * closed file and one file anyone may write.
 */
#include "platform/device_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/unprivileged.h"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

using test::AsUnprivilegedUser;

TEST(DeviceAccess, OnlyAMissingPermissionCountsAsNotAllowed) {
  // The pid in the folder name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("pelmar-access-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Others may read and enter the folder, so the unprivileged user can reach the files inside it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const fs::path closed = dir / "closed";
  const fs::path open = dir / "open";
  std::ofstream(closed) << "x";
  std::ofstream(open) << "x";
  // Readable and writable by its owner alone (a hidraw node without the rule).
  ::chmod(closed.c_str(), geteuid() == 0 ? 0600 : 0000);
  ::chmod(open.c_str(), 0666);

  // Under root the owner alone keeps access, so the unprivileged user is still refused.
  EXPECT_TRUE(AsUnprivilegedUser([&] { return OpenNotAllowed(closed); }));
  EXPECT_TRUE(AsUnprivilegedUser([&] { return !OpenNotAllowed(open); }));
  EXPECT_TRUE(AsUnprivilegedUser([&] { return !OpenNotAllowed(dir / "missing"); })) << "not there is not 'not allowed'";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelmar
