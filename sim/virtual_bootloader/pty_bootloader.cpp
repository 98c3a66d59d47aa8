/*
 * Serves one VirtualBootloader over a pseudo-terminal. The constructor opens the master side,
 * keeps the slave open in raw mode and starts a thread running Run. Run gathers the host's bytes
 * into a stream, lets TakeSerialRequests cut whole frames from it, hands each frame to the device
 * and writes back the framed reply, applying that reply's delay, split and gap. The destructor
 * sets stop_, which Run, Pause and WriteAll each check at least every kPollMs, then joins the
 * thread before it closes both descriptors.
 */
#include "sim/virtual_bootloader/pty_bootloader.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "sim/virtual_bootloader/serial_framing.h"

namespace pelmar::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 20;  // how soon the thread notices a stop
constexpr auto kStaleInput = std::chrono::milliseconds(250);  // a half frame left this long is noise
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kPathCapacity = 128;

// Sleeps in steps of at most kPollMs, so a stop set by the destructor cuts a long reply delay
// short.
void Pause(std::uint32_t ms, const std::atomic<bool>& stop) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!stop && Clock::now() < until) {
    std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(),
                                                          std::chrono::milliseconds(kPollMs)));
  }
}

}  // namespace

PtyBootloader::PtyBootloader(std::shared_ptr<VirtualBootloader> device)
    : device_(std::move(device)) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::array<char, kPathCapacity> name{};
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name.data(), name.size()) != 0) {
    if (master_ >= 0) close(master_);
    master_ = -1;
    return;
  }
  path_ = name.data();
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ >= 0) {
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);  // no echo of requests before the host sets its own line
      tcsetattr(slave_, TCSANOW, &t);
    }
  }
  // Non-blocking, so a host that does not read makes write return EAGAIN instead of holding the
  // thread past a stop.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The thread starts last, after master_, slave_ and path_ are set. It uses this, so the
  // destructor's join must run before any member goes away.
  thread_ = std::thread([this] { Run(); });
}

PtyBootloader::~PtyBootloader() {
  // stop_ comes first so every loop in the thread ends within about kPollMs. The descriptors close
  // only once the thread can no longer touch them.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool PtyBootloader::WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size() && !stop_) {
    ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, kPollMs);
    }
  }
  return sent == bytes.size();
}

void PtyBootloader::Run() {
  std::vector<std::uint8_t> stream;
  std::array<std::uint8_t, kReadChunk> chunk{};
  auto last_input = Clock::now();
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) > 0 && (p.revents & POLLIN) != 0) {
      ssize_t n = read(master_, chunk.data(), chunk.size());
      if (n > 0) {
        stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
        last_input = Clock::now();
      }
    }
    unsigned bad = 0;
    auto requests = TakeSerialRequests(stream, bad);
    bad_frames_ += bad;
    // A partial frame that gets no new bytes for 250 ms is thrown away, so a fragment of noise
    // cannot hold back later requests.
    if (!stream.empty() && Clock::now() - last_input > kStaleInput) stream.clear();
    for (const auto& request : requests) {
      const BootloaderReply reply = device_->Handle(request);
      if (reply.silent) continue;
      Pause(reply.delay_ms, stop_);
      auto wire = WrapSerialReply(reply.frame, reply.bad_checksum);
      if (reply.drop_last_byte) wire.pop_back();
      bool first = true;
      // Pieces after the first wait gap_ms. A failed write is not retried, and the next request is
      // served anyway.
      for (const auto& piece : SplitReply(wire, reply.pieces)) {
        if (!first) Pause(reply.gap_ms, stop_);
        first = false;
        WriteAll(piece);
      }
    }
  }
}

}  // namespace pelmar::sim
