// Ctrl-C and SIGTERM while trelvi runs: the first asks every wait to stop
// (trelvi's own polls, and the library's through Trelvi_StopOp); an
// operation the library cannot stop half-way (a flash) is let finish, and a
// second Ctrl-C ends the program at once.
#pragma once

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

namespace trelvi::cli {

class InterruptWatch {
 public:
  // `stopping_note`: said once when a signal comes while an operation that
  // cannot stop is running.
  explicit InterruptWatch(std::string stopping_note);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Whether a stop was asked for (any thread).
  static bool Requested();

  // Marks the stretch in which an operation runs that the stop does not end.
  class Unstoppable {
   public:
    Unstoppable();
    ~Unstoppable();
    Unstoppable(const Unstoppable&) = delete;
    Unstoppable& operator=(const Unstoppable&) = delete;
  };

 private:
  void Watch();

  std::string stopping_note_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_terminate_ {};
  std::thread thread_;
};

// Sleeps `ms` milliseconds, or less when a stop is asked for; false then.
bool SleepUnlessInterrupted(int ms);

}  // namespace trelvi::cli
