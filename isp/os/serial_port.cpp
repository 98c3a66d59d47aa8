/*
 * Implements serial handles on POSIX descriptors. Opening marks the port exclusive and registers
 * the default time-outs in a process-wide map keyed by descriptor, which every read and write
 * consults. ReadSerial and WriteSerial turn those time-outs into deadlines and loop over
 * nonblocking read and write calls, waiting in PollFor between them. Control-line changes go to
 * the installed SerialControlLines when there is one, else to the modem bits. Closing removes the
 * map entry, and a handle missing from the map gets the default time-outs.
 */
#include "isp/os/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace trelvi::os {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Everything the serial layer keeps for the process: the time-outs of each
// open handle (the descriptor itself has no place for them) and the
// installed control-line seam.
struct SerialState {
  std::mutex mutex;
  std::map<int, SerialTimeouts> timeouts;
  // Atomic so SetSerialControlLine can read it without taking the mutex.
  std::atomic<SerialControlLines*> lines{nullptr};
};

SerialState& State() {
  static SerialState state;
  return state;
}

// Returns 1 when ready, 0 when the deadline passed or a signal interrupted the wait, and -1 on an
// error or invalid descriptor.
int PollFor(int handle, short events, Clock::time_point until) {
  // Rounded up: a wait never ends before its deadline.
  auto left = std::chrono::ceil<Millis>(until - Clock::now()).count();
  pollfd p{handle, events, 0};
  // A deadline already past is clamped to 0, so poll checks once and returns instead of getting a
  // negative time-out, which would make it wait without limit.
  int rc = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (rc == 0) return 0;
  if ((p.revents & events) != 0) return 1;
  return (p.revents & (POLLERR | POLLNVAL)) != 0 ? -1 : 1;  // a hang-up is seen by read
}

}  // namespace

int OpenSerialPort(const std::string& path, int& error) {
  error = 0;
  // Nonblocking, so read and write return at once and all waiting is done by poll under the
  // deadlines.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return kNoSerialHandle;
  }
  if (!isatty(fd)) {
    error = ENOTTY;
    close(fd);
    return kNoSerialHandle;
  }
  // One user of a port at a time, as on the platforms where opening is exclusive.
  ioctl(fd, TIOCEXCL);
  SerialState& s = State();
  std::lock_guard lock(s.mutex);
  // Overwrites any entry a previously closed descriptor with the same number might have left.
  s.timeouts[fd] = SerialTimeouts{};
  return fd;
}

void CloseSerialPort(int handle) {
  if (handle < 0) return;
  {
    SerialState& s = State();
    std::lock_guard lock(s.mutex);
    s.timeouts.erase(handle);
  }
  // Releases the exclusive mode before the descriptor goes away.
  ioctl(handle, TIOCNXCL);
  close(handle);
}

void SetSerialTimeouts(int handle, const SerialTimeouts& timeouts) {
  SerialState& s = State();
  std::lock_guard lock(s.mutex);
  s.timeouts[handle] = timeouts;
}

SerialTimeouts GetSerialTimeouts(int handle) {
  SerialState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.timeouts.find(handle);
  return it == s.timeouts.end() ? SerialTimeouts{} : it->second;
}

long ReadSerial(int handle, std::uint8_t* data, std::size_t count) {
  if (handle < 0 || data == nullptr) return -1;
  const SerialTimeouts t = GetSerialTimeouts(handle);
  const auto start = Clock::now();
  // Computed in 64 bits; e.g. 2 ms per byte for 10 bytes plus a 100 ms constant gives a 120 ms
  // total.
  const std::uint64_t total_ms =
      static_cast<std::uint64_t>(t.read_per_byte_ms) * count + t.read_constant_ms;
  // With a total of 0 the interval bounds the first byte; when that is 0 too, the deadline is now
  // and only bytes already buffered are returned.
  const auto total_end = start + Millis(total_ms == 0 ? t.read_interval_ms : total_ms);
  std::size_t got = 0;
  while (got < count) {
    auto until = total_end;
    // The inter-byte limit applies only once a byte has come, and never extends past the total
    // deadline.
    if (got > 0 && t.read_interval_ms > 0) {
      until = std::min(until, Clock::now() + Millis(t.read_interval_ms));
    }
    int ready = PollFor(handle, POLLIN, until);
    // An error after partial data returns the partial count, so -1 means nothing was read.
    if (ready < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (ready == 0) break;  // the total or the interval has passed
    ssize_t n = read(handle, data + got, count - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return got > 0 ? static_cast<long>(got) : -1;
    }
    // Checked after every read, so a steady trickle of bytes cannot stretch the read past its
    // total.
    if (Clock::now() >= total_end) break;
  }
  return static_cast<long>(got);
}

long WriteSerial(int handle, const std::uint8_t* data, std::size_t count) {
  if (handle < 0 || data == nullptr) return -1;
  const SerialTimeouts t = GetSerialTimeouts(handle);
  std::uint64_t total_ms =
      static_cast<std::uint64_t>(t.write_per_byte_ms) * count + t.write_constant_ms;
  // E.g. per byte 0 and constant 0 give a 1000 ms bound.
  if (total_ms == 0) total_ms = kSerialDefaultTotalMs;
  const auto until = Clock::now() + Millis(total_ms);
  std::size_t sent = 0;
  while (sent < count) {
    // Writes first and polls only when the kernel refuses more bytes (EAGAIN).
    ssize_t n = write(handle, data + sent, count - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return sent > 0 ? static_cast<long>(sent) : -1;
    int ready = PollFor(handle, POLLOUT, until);
    if (ready < 0) return sent > 0 ? static_cast<long>(sent) : -1;
    if (ready == 0) break;
  }
  return static_cast<long>(sent);
}

bool SetSerialControlLine(int handle, SerialLine line, bool on) {
  // Loaded once per call, so an installation affects only later calls.
  if (SerialControlLines* lines = State().lines.load()) return lines->Set(handle, line, on);
  int bits = line == SerialLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
  return ioctl(handle, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool PurgeSerial(int handle) { return tcflush(handle, TCIOFLUSH) == 0; }

bool DrainSerial(int handle, std::uint32_t limit_ms) {
  // Polls the output queue instead of tcdrain(), which has no time limit.
  constexpr auto kStep = Millis(1);
  const auto until = Clock::now() + Millis(limit_ms);
  for (;;) {
    int queued = 0;
    // TIOCOUTQ reports the bytes still waiting in the output queue; the loop checks it every
    // millisecond until it reaches zero or the limit passes.
    if (ioctl(handle, TIOCOUTQ, &queued) != 0) return false;
    if (queued == 0) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(kStep);
  }
}

void InstallSerialControlLines(SerialControlLines* lines) { State().lines.store(lines); }

}  // namespace trelvi::os
