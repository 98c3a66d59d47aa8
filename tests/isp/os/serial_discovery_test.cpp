/*
 * Tests serial port listing. DiscoverSerialPorts scans a fake sysfs tty class tree against a fake
 * device directory, and ListSerialPorts takes the list from kSerialPortsVariable whenever that
 * variable is set. ScopedVariable sets or clears the variable for one case and puts back the
 * earlier state afterwards.
 */
#include "isp/os/serial_discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace trelvi::os {
namespace {

namespace fs = std::filesystem;

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv, since the pointer getenv returned need
    // not survive the change. name_ is kept only as a pointer, so the name must outlive the
    // object.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SerialDiscovery, ListsBackedPortsInNaturalOrder) {
  // The process id in the name keeps concurrent runs apart, and remove_all clears what an earlier
  // failed run left.
  const fs::path root = fs::temp_directory_path() / ("serial-discovery-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path sys = root / "class/tty";
  const fs::path dev = root / "dev";
  fs::create_directories(dev);
  struct Tty {
    const char* name;
    bool device;
    const char* uart_type;  // nullptr: no type file
    bool node;
  };
  const Tty ttys[] = {
      {"ttyS0", true, "4", true},    {"ttyS1", true, "0", true},  // a UART slot with no port
      {"ttyS10", true, "4", true},   {"ttyS2", true, "4", true},
      {"ttyUSB0", true, nullptr, true}, {"ttyACM1", true, nullptr, true},
      {"tty0", false, nullptr, true},   // a virtual terminal
      {"ttyUSB3", true, nullptr, false}, // no device node
  };
  for (const auto& t : ttys) {
    fs::create_directories(sys / t.name);
    if (t.device) fs::create_directories(sys / t.name / "device");
    if (t.uart_type != nullptr) std::ofstream(sys / t.name / "type") << t.uart_type << "\n";
    if (t.node) std::ofstream(dev / t.name).put('\0');
  }
  // ttyS1 (type 0), tty0 (no device directory) and ttyUSB3 (no node) drop out. The rest sort with
  // numbers compared as numbers, so ttyS10 follows ttyS2.
  EXPECT_EQ(DiscoverSerialPorts(sys.string(), dev.string()),
            (std::vector<std::string>{(dev / "ttyACM1").string(), (dev / "ttyS0").string(),
                                      (dev / "ttyS2").string(), (dev / "ttyS10").string(),
                                      (dev / "ttyUSB0").string()}));
  EXPECT_TRUE(DiscoverSerialPorts((root / "missing").string(), dev.string()).empty());
  fs::remove_all(root);
}

TEST(SerialDiscovery, TheVariableReplacesDiscovery) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/dev/pts/7:/tmp/port b::/dev/ttyX:", {"/dev/pts/7", "/tmp/port b", "/dev/ttyX"}},
      {"", {}},  // set but empty: no ports at all
  };
  for (const auto& [value, expected] : cases) {
    ScopedVariable v(kSerialPortsVariable, value);
    EXPECT_EQ(ListSerialPorts(), expected) << value;
  }
  ScopedVariable unset(kSerialPortsVariable, nullptr);
  // With the variable unset the real system is scanned, so only that each listed path exists can
  // be checked.
  for (const auto& path : ListSerialPorts()) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace trelvi::os
