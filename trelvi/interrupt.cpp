/*
 * Turns SIGINT and SIGTERM into a stop request. The handler sets a flag and writes the signal
 * number to a pipe, and a watcher thread reads the pipe and calls Trelvi_StopOp outside the
 * handler, printing the note while an Unstoppable stretch runs. Requested and
 * SleepUnlessInterrupted read the flag from any thread. The state lives in globals, so each
 * InterruptWatch resets the flag and replaces the pipe the handler writes to.
 */
#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "trelviisp/isp_api.h"

namespace trelvi::cli {

namespace {

constexpr char kQuit = 0;  // what the destructor writes to end the watcher
constexpr int kSleepStepMs = 10;

std::atomic<bool> g_requested{false};
std::atomic<int> g_unstoppable{0};
std::atomic<int> g_pipe_write{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read and written from a signal handler");

// The handler does only an atomic store and a one-byte write; the library call is left to the
// watcher thread.
extern "C" void OnStopSignal(int signal_number) {
  g_requested.store(true);
  const int fd = g_pipe_write.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signal_number);
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
}

}  // namespace

InterruptWatch::InterruptWatch(std::string stopping_note) : stopping_note_(std::move(stopping_note)) {
  g_requested.store(false);
  // When pipe2 fails, both ends stay -1: no thread starts, and the handler only sets the flag.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
  g_pipe_write.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The second signal takes the default way: the program ends at once.
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGINT, &action, &previous_interrupt_);
  sigaction(SIGTERM, &action, &previous_terminate_);
  if (pipe_[0] >= 0) thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &previous_interrupt_, nullptr);
  sigaction(SIGTERM, &previous_terminate_, nullptr);
  // The handlers are restored and the pipe is detached before the quit byte, so nothing is written
  // after that byte.
  g_pipe_write.store(-1);
  if (thread_.joinable()) {
    [[maybe_unused]] const ssize_t ignored = ::write(pipe_[1], &kQuit, 1);
    thread_.join();
  }
  for (int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void InterruptWatch::Watch() {
  for (;;) {
    char byte = kQuit;
    const ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // A read error or end of file also ends the thread. Signal numbers are never 0, so only the
    // destructor's byte equals kQuit.
    if (n <= 0 || byte == kQuit) return;
    // The library's stoppable waits (serial device poll, network discovery).
    Trelvi_StopOp();
    if (g_unstoppable.load() > 0 && !stopping_note_.empty()) {
      std::fprintf(stderr, "\ntrelvi: %s\n", stopping_note_.c_str());
    }
  }
}

bool InterruptWatch::Requested() { return g_requested.load(); }

InterruptWatch::Unstoppable::Unstoppable() { g_unstoppable.fetch_add(1); }
InterruptWatch::Unstoppable::~Unstoppable() { g_unstoppable.fetch_sub(1); }

bool SleepUnlessInterrupted(int ms) {
  for (int slept = 0; slept < ms; slept += kSleepStepMs) {
    if (InterruptWatch::Requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSleepStepMs));
  }
  return !InterruptWatch::Requested();
}

}  // namespace trelvi::cli
