// Where a device operation's messages and progress go: a person's terminal
// (ConsoleReporter), or the parent of a flash --all worker (a pipe).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "trelviisp/isp_api.h"

namespace trelvi::cli {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A message of the library, as it arrives (kind: TRELVI_MESSAGE_*).
  virtual void Message(int kind, const std::string& text) = 0;
  // Progress 0..100 of the operation that runs (from a second thread).
  virtual void Progress(int percent) = 0;
  // trelvi's own line ("trelvi: " is put before it on a console).
  virtual void Note(const std::string& text) = 0;
  // The operation is over: nothing is left half-written.
  virtual void Finish() = 0;
};

// Standard error for people: library information lines are held until the
// next message, so a suffix (" complete") joins its line; on a terminal a
// bar is drawn after the held line, elsewhere a line per 10 %. Errors and
// notes are never held back; --quiet drops information and progress.
class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(std::FILE* out, bool terminal, bool quiet);
  void Message(int kind, const std::string& text) override;
  void Progress(int percent) override;
  void Note(const std::string& text) override;
  void Finish() override;

 private:
  void EndLineLocked();
  void DrawBarLocked();

  std::mutex mutex_;
  std::FILE* out_;
  const bool terminal_;
  const bool quiet_;
  std::string held_;          // an information line waiting for its suffix
  bool held_shown_ = false;   // already printed (before progress lines)
  bool bar_shown_ = false;    // the bar sits on the current line
  int percent_ = -1;
  int last_step_ = -1;
};

}  // namespace trelvi::cli
