#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "isp/os/usb_layer.h"
#include "isp/os/usb_libusb_driver.h"

namespace trelvi::os {
namespace {

// Without hardware only the driver's own behaviour can be checked: it
// starts, lists whatever bootloaders the machine has (usually none), and
// refuses what does not exist.
TEST(LibusbDriver, StartsListsAndRefusesUnknownDevicesWithoutHardware) {
  const TrelviUsbDriver* d = LibusbDriver();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->abi_version, TRELVI_USB_DRIVER_ABI);
  EXPECT_STREQ(d->name, "libusb");
  std::array<char, 260> name{};
  for (std::uint32_t n = 0; n < 32 && d->device_name(n, name.data(), name.size()) != 0; ++n) {
    EXPECT_EQ(std::string(name.data()).rfind("/dev/bus/usb/", 0), 0u) << name.data();
  }
  EXPECT_EQ(d->open("/dev/bus/usb/999/999"), -1);
  EXPECT_EQ(d->set_timeout(4242, 10, 10), 0);
  std::array<std::uint8_t, 18> descriptor{};
  EXPECT_EQ(d->device_descriptor(4242, descriptor.data()), 0);
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t length = buffer.size();
  EXPECT_EQ(d->read(4242, 0x82, buffer.data(), &length), 0);
  EXPECT_EQ(length, 0u);

  // Hotplug may be missing on a machine without USB; stopping must not hang either way.
  const auto start = std::chrono::steady_clock::now();
  d->set_event_sink([](void*, std::uint32_t) {}, nullptr);
  EXPECT_EQ(d->set_event_sink(nullptr, nullptr), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(UsbLayerSelection, WithoutThePluginVariableTheLayerUsesLibusb) {
  if (std::getenv(kUsbDriverVariable) != nullptr) GTEST_SKIP() << kUsbDriverVariable << " is set";
  EXPECT_EQ(UsbDriverName(), "libusb");
  EXPECT_EQ(UsbDriverError(), "");
  EXPECT_EQ(UsbOpen("/dev/bus/usb/999/999"), kNoUsbHandle);
}

// Run in a child process (the driver is chosen once per process), started by the test below.
TEST(UsbLayerSelection, DISABLED_ChildWithAMissingPlugin) {
  EXPECT_EQ(UsbDriverName(), "none");
  EXPECT_NE(UsbDriverError().find("no-such-driver.so"), std::string::npos) << UsbDriverError();
  EXPECT_EQ(UsbDeviceName(0), std::nullopt);
  EXPECT_EQ(UsbOpen("/dev/bus/usb/001/001"), kNoUsbHandle);
  EXPECT_FALSE(UsbSetDeviceNotify([](std::uint32_t, void*) {}, nullptr));
}

TEST(UsbLayerSelection, APluginThatCannotLoadGivesNoDevicesAndNoRealUsb) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kUsbDriverVariable, "/nonexistent/no-such-driver.so", 1);
    execl("/proc/self/exe", "child", "--gtest_also_run_disabled_tests",
          "--gtest_filter=UsbLayerSelection.DISABLED_ChildWithAMissingPlugin", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace trelvi::os
