// Line settings through the kernel's termios2 interface, which takes any
// baud rate (the download rate of some bootloaders is not a standard one).
// Kept apart: the kernel's termios definitions clash with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "isp/os/serial_port.h"

namespace trelvi::os {

namespace {

tcflag_t DataBitsFlag(std::uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

std::uint8_t DataBitsOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

}  // namespace

bool GetSerialLine(int handle, SerialLineSettings& out) {
  termios2 t{};
  if (ioctl(handle, TCGETS2, &t) != 0) return false;
  out.baud = t.c_ospeed;
  out.data_bits = DataBitsOf(t.c_cflag);
  out.parity = (t.c_cflag & PARENB) == 0   ? SerialParity::kNone
               : (t.c_cflag & PARODD) != 0 ? SerialParity::kOdd
                                           : SerialParity::kEven;
  out.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return true;
}

bool SetSerialLine(int handle, const SerialLineSettings& settings) {
  if (settings.baud == 0) return false;
  termios2 t{};
  if (ioctl(handle, TCGETS2, &t) != 0) return false;
  // Raw bytes both ways: no translation, no echo, no signals, no flow control.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD |
                                      (CBAUD << IBSHIFT));
  t.c_cflag |= DataBitsFlag(settings.data_bits) | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
  if (settings.parity != SerialParity::kNone) {
    t.c_cflag |= PARENB;
    if (settings.parity == SerialParity::kOdd) t.c_cflag |= PARODD;
  }
  if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 0;  // reads are paced by poll(), never by the line discipline
  t.c_cc[VTIME] = 0;
  t.c_ispeed = settings.baud;
  t.c_ospeed = settings.baud;
  return ioctl(handle, TCSETS2, &t) == 0;
}

}  // namespace trelvi::os
