// trelvi's commands run in this process against the virtual USB bus that
// the library loads as its driver plug-in, so the test reads each virtual
// chip's state after the command: the device the command line chose is
// the one that changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "tests/cli/run_cli.h"

namespace trelvi::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pelmar::sim::VirtualUsbBus;
// Code flash size given to each virtual chip. An untouched chip is expected to read back as this
// many 0xFF bytes, and a full erase is expected to record kCodeFlash / 1024, that is 64.
constexpr std::uint32_t kCodeFlash = 0x10000;

// Exit status of one RunHere call, together with everything trelvi wrote to standard output and to
// standard error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs trelvi here with its standard output and error in files.
Outcome RunHere(const std::vector<std::string>& args) {
  const std::string out_path = pelmar::test::TempPath("trelvi-out"), err_path = pelmar::test::TempPath("trelvi-err");
  // Flushes every stdio stream first, so output the test process still holds in its buffers is not
  // written into the capture files.
  std::fflush(nullptr);
  // Keeps duplicates of the real descriptors so that the terminal can be restored once trelvi
  // returns.
  const int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  Outcome outcome;
  outcome.status = RunTrelvi(args);
  // Flushes again before restoring; otherwise output that trelvi left in stdio buffers would reach
  // the real terminal instead of the files.
  std::fflush(nullptr);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  // Closes all four descriptors, then reads the captured text back by path and deletes both files.
  for (int fd : {saved_out, saved_err, out, err}) ::close(fd);
  outcome.out = Slurp(out_path);
  outcome.err = Slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return outcome;
}

class UsbInProcess : public ::testing::Test {
 protected:
  // Set once for the whole suite with overwrite on, so every in-process run loads the
  // VIRTUAL_USB_PLUGIN driver whatever the environment held before.
  static void SetUpTestSuite() { ::setenv("TRELVIISP_USB_DRIVER", VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override {
    // Each test starts from an empty bus and plugs two identical chips. Their UIDs differ only in
    // the last byte: 1 for ids_[0] and 2 for ids_[1].
    VirtualUsbBus::Instance().Reset();
    for (std::uint8_t n = 1; n <= 2; ++n) {
      pelmar::sim::VirtualUsbDeviceConfig config;
      config.chip = {0x14, 0x3F, kCodeFlash, 0};
      const int id = VirtualUsbBus::Instance().Plug(config);
      VirtualUsbBus::Instance().Device(id)->SetUid({0x5A, 0x3C, 0x14, 0x3F, 0, 0, 0, n});
      ids_.push_back(id);
    }
  }
  void TearDown() override {
    // Empties the bus and deletes every firmware file that File created during the test.
    VirtualUsbBus::Instance().Reset();
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  // The index follows plug order: 0 is the chip whose UID ends in 01, and 1 is the chip whose UID
  // ends in 02.
  pelmar::sim::VirtualBootloader& Chip(std::size_t i) { return *VirtualUsbBus::Instance().Device(ids_[i]); }

  // Records the path so that TearDown removes it. Tests reuse files_.back() to run again on the
  // same image.
  std::string File(const Bytes& bytes) {
    files_.push_back(pelmar::test::TempPath("trelvi-fw"));
    std::ofstream(files_.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return files_.back();
  }

  std::vector<int> ids_;
  std::vector<std::string> files_;
};

// The seed is fixed at 42, so every call with the same n yields the same bytes.
Bytes Image(std::size_t n) {
  std::mt19937 generator(42);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

TEST_F(UsbInProcess, FlashReachesOnlyTheChosenDevice) {
  const Bytes image = Image(1024);
  // UID 5A3C143F00000002 is the UID of the second chip that was plugged, Chip(1).
  const Outcome by_uid = RunHere({"--chip", "T14-32", "--uid", "5A3C143F00000002", "flash", File(image)});
  ASSERT_EQ(by_uid.status, 0) << by_uid.err;
  const Bytes flash = Chip(1).CodeFlash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 1024), image);
  // Chip 0 must still hold 0xFF in its whole code flash.
  EXPECT_EQ(Chip(0).CodeFlash(), Bytes(kCodeFlash, 0xFF));
  // Without --stay, chip 1 records one end value of 1; the --stay run below expects chip 0 to
  // record 0.
  EXPECT_EQ(Chip(1).EndValues(), std::vector<std::uint8_t>{1});
  const Outcome by_index = RunHere({"--chip", "T14-32", "--index", "0", "--stay", "--erase-all", "flash", files_.back()});
  ASSERT_EQ(by_index.status, 0) << by_index.err;
  // --erase-all is expected to show up as a single erase entry carrying kCodeFlash / 1024, that is
  // 64.
  EXPECT_EQ(Chip(0).Erases(), std::vector<std::uint32_t>{kCodeFlash / 1024});
  EXPECT_EQ(Chip(0).EndValues(), std::vector<std::uint8_t>{0});
}

TEST_F(UsbInProcess, ReadProtectWritesTheProtectingConfiguration) {
  const Outcome run = RunHere({"--chip", "T14-32", "--index", "1", "--read-protect", "flash", File(Image(64))});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Chip(1).ReadProtected());
  EXPECT_FALSE(Chip(0).ReadProtected());
  // The chip is protected now: the next flash is refused with its class.
  const Outcome again = RunHere({"--chip", "T14-32", "--index", "1", "flash", files_.back()});
  // 3 is the status that the shared support header names kProtected.
  EXPECT_EQ(again.status, 3) << again.err;
  const Outcome removed = RunHere({"--chip", "T14-32", "--index", "1", "config", "unprotect"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(Chip(1).ReadProtected());
}

TEST_F(UsbInProcess, VerifyCompareTheFlashOfTheChosenDevice) {
  const Bytes image = Image(512);
  ASSERT_EQ(RunHere({"--chip", "T14-32", "--index", "0", "flash", File(image)}).status, 0);
  EXPECT_EQ(RunHere({"--chip", "T14-32", "--index", "0", "verify", files_.back()}).status, 0);
  // Chip 1 never received the image, so verifying it returns 4, the status named kMismatch.
  const Outcome other = RunHere({"--chip", "T14-32", "--index", "1", "verify", files_.back()});
  EXPECT_EQ(other.status, 4) << other.err;
}

}  // namespace
}  // namespace trelvi::cli
