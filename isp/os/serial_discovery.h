// Which serial ports the machine has, in a stable order. The environment
// variable TRELVIISP_SERIAL_PORTS (device paths separated by colons), when
// set, replaces discovery: for adapters the system does not list, and tests.
#pragma once

#include <string>
#include <vector>

namespace trelvi::os {

inline constexpr const char* kSerialPortsVariable = "TRELVIISP_SERIAL_PORTS";

// The ports to offer: TRELVIISP_SERIAL_PORTS when set (empty entries
// dropped), else DiscoverSerialPorts("/sys/class/tty", "/dev").
std::vector<std::string> ListSerialPorts();

// The terminals under `sys_class_tty` backed by a device (a built-in UART
// only when its type is known), whose node exists under `dev_dir`; sorted by
// name with the trailing number compared as a number (ttyS2 before ttyS10).
std::vector<std::string> DiscoverSerialPorts(const std::string& sys_class_tty,
                                             const std::string& dev_dir);

}  // namespace trelvi::os
