// The control lines of a serial port after the library opened it, through
// the ports' own modem-line calls (no SerialControlLines installed). A
// pseudo-terminal has no modem lines, so this program answers the modem-line
// requests of terminals itself, as a port does on Linux: DTR and RTS are
// raised when the port is opened, and change only when asked. Every other
// request goes to the system. The stand-in replaces ioctl for this program
// alone.
#include <dlfcn.h>
#include <pty.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "isp/core/device_slot.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "tests/support/isp_state_reset.h"
#include "trelviisp/isp_api.h"

namespace {

constexpr int kRaisedOnOpen = TIOCM_DTR | TIOCM_RTS;

// The modem lines of every terminal the program has touched, by descriptor.
struct ModemLines {
  std::mutex mutex;
  std::map<int, int> bits;

  int& Of(int fd) {
    auto [it, added] = bits.try_emplace(fd, kRaisedOnOpen);
    return it->second;
  }
};

ModemLines& Lines() {
  static ModemLines lines;
  return lines;
}

bool IsModemRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int AnswerModemRequest(int fd, unsigned long request, int* value) {
  ModemLines& lines = Lines();
  std::lock_guard lock(lines.mutex);
  int& bits = lines.Of(fd);
  switch (request) {
    case TIOCMGET: *value = bits; break;
    case TIOCMSET: bits = *value; break;
    case TIOCMBIS: bits |= *value; break;
    default: bits &= ~*value; break;
  }
  return 0;
}

// The lines of `fd` as the library left them.
int LinesOf(int fd) {
  ModemLines& lines = Lines();
  std::lock_guard lock(lines.mutex);
  return lines.Of(fd);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (IsModemRequest(request) && isatty(fd) != 0) return AnswerModemRequest(fd, request, static_cast<int*>(argument));
  using Ioctl = int (*)(int, unsigned long, ...);
  static const auto system_ioctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  return system_ioctl(fd, request, argument);
}

namespace {

class ModemLinesAfterOpen : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    trelvi::ResetIspStateForTests();
    ASSERT_EQ(openpty(&controller_, &port_, nullptr, nullptr, nullptr), 0);
    {
      std::lock_guard lock(Lines().mutex);
      Lines().bits.clear();
    }
  }
  void TearDown() override {
    trelvi::CloseDeviceSlot(trelvi::IspState().slots[0]);
    close(port_);
    close(controller_);
    trelvi::ResetIspStateForTests();
  }

  int controller_ = -1;
  int port_ = -1;
};

// Series number 4 (code 0x14) is booted by the lines when SerialBootLines is
// on; either way the open leaves DTR and RTS low.
TEST_P(ModemLinesAfterOpen, DtrAndRtsAreLow) {
  IspOptions options{};
  options.InterfaceType = TRELVI_INTERFACE_SERIAL;
  options.ChipSeries = 4;
  options.ChipType = 0x3F;
  options.SerialBootLines = GetParam();
  ASSERT_EQ(Trelvi_SetIspOption(&options), 1);
  trelvi::IspLibraryState& state = trelvi::IspState();
  trelvi::SetSlotPath(state.slots[0], ttyname(port_));
  state.device_count = 1;

  ASSERT_TRUE(trelvi::OpenDevice(state.slots[0]));
  EXPECT_EQ(LinesOf(static_cast<int>(state.slots[0].Handle)) & kRaisedOnOpen, 0);
}

INSTANTIATE_TEST_SUITE_P(SerialBootLines, ModemLinesAfterOpen, ::testing::Values(0u, 1u));

}  // namespace
