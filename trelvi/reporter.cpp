/*
 * Writes library messages, progress and notes to one stream for a person, under one mutex because
 * progress arrives from another thread. An information line is kept in held_ rather than ended, so
 * a following suffix message can complete it. On a terminal the progress bar is redrawn after that
 * line with carriage returns. EndLineLocked finishes whatever line is open before anything else is
 * printed, and Finish resets progress so the next operation starts drawing afresh.
 */
#include "reporter.h"

namespace trelvi::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kPercentMax = 100;
constexpr int kPlainStep = 10;  // without a terminal: a line per 10 %
constexpr const char* kClearToEnd = "\033[K";

}  // namespace

ConsoleReporter::ConsoleReporter(std::FILE* out, bool terminal, bool quiet)
    : out_(out), terminal_(terminal), quiet_(quiet) {}

void ConsoleReporter::EndLineLocked() {
  if (bar_shown_) {
    // The bar goes; the held line stays, finished.
    std::fprintf(out_, "\r%s%s", held_.c_str(), kClearToEnd);
    // With nothing held, the cleared line is left empty for the next output, so no newline is
    // needed.
    if (!held_.empty()) std::fputc('\n', out_);
  } else if (!held_.empty() && !held_shown_) {
    std::fprintf(out_, "%s\n", held_.c_str());
  }
  held_.clear();
  held_shown_ = false;
  bar_shown_ = false;
}

void ConsoleReporter::DrawBarLocked() {
  // At 45 %, 45 * 30 / 100 = 13 cells get '#' and the other 17 get '-'.
  const int filled = percent_ * kBarWidth / kPercentMax;
  std::fprintf(out_, "\r%s%s[%s%s] %3d%%%s", held_.c_str(), held_.empty() ? "" : " ",
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kBarWidth - filled), '-').c_str(), percent_, kClearToEnd);
  bar_shown_ = true;
}

void ConsoleReporter::Message(int kind, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (kind == TRELVI_MESSAGE_SUFFIX && !held_.empty()) {
    if (quiet_) return;
    const std::string line = held_ + text;
    if (bar_shown_ || held_shown_) {
      std::fprintf(out_, "%s%s%s\n", terminal_ ? "\r" : "", line.c_str(), terminal_ ? kClearToEnd : "");
    } else {
      std::fprintf(out_, "%s\n", line.c_str());
    }
    held_.clear();
    held_shown_ = bar_shown_ = false;
    std::fflush(out_);
    return;
  }
  if (quiet_ && kind != TRELVI_MESSAGE_ERROR) return;
  EndLineLocked();
  if (kind == TRELVI_MESSAGE_INFO) {
    held_ = text;
    if (terminal_ && percent_ >= 0) DrawBarLocked();
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void ConsoleReporter::Progress(int percent) {
  std::lock_guard lock(mutex_);
  if (quiet_ || percent == percent_) return;
  percent_ = percent;
  if (terminal_) {
    DrawBarLocked();
  } else if (percent / kPlainStep != last_step_) {
    last_step_ = percent / kPlainStep;
    if (!held_.empty() && !held_shown_) {
      std::fprintf(out_, "%s\n", held_.c_str());
      held_shown_ = true;
    }
    std::fprintf(out_, "  %d%%\n", percent);
  }
  std::fflush(out_);
}

void ConsoleReporter::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  EndLineLocked();
  std::fprintf(out_, "trelvi: %s\n", text.c_str());
  std::fflush(out_);
}

void ConsoleReporter::Finish() {
  std::lock_guard lock(mutex_);
  EndLineLocked();
  percent_ = -1;
  last_step_ = -1;
  std::fflush(out_);
}

}  // namespace trelvi::cli
