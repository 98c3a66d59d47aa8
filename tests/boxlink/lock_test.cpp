// Two processes, each with its own virtual box, share the lock "busy": their
// reports must never interleave and live reports stay 1 ms apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "boxlink/box_session.h"
#include "boxlink/box_settings.h"
#include "boxlink/live_input.h"
#include "boxlink/logo_picture.h"
#include "sim/virtual_box/simulated_box.h"

namespace pelmar::test {
namespace {

// Each child sends this many pictures and key presses; the line count check below multiplies by
// it.
constexpr int kRounds = 25;
// One picture is a header report plus kPictureReports - 1 = 16 data reports, so it gives 17 log
// lines.
constexpr std::size_t kPictureReports = 17;
constexpr std::int64_t kLivePauseNs = 1'000'000;

// Monotonic nanoseconds, so timestamps written by the two children compare on one clock.
std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// In the child: logs "<process> <kind> <time>" per report received, then
// sends pictures and key presses once the parent says go.
[[noreturn]] void Child(char process, int log_fd, int go_fd) {
  ResetBoxLink();
  auto sim = sim::MakeSimulatedBox();
  std::size_t picture_left = 0;
  // Runs once per report the virtual box receives; picture_left carries across calls, so the 16
  // reports after a header are marked 'd' whatever their bytes.
  sim.box->SetReceiveHook([&](std::span<const std::uint8_t> r) {
    char kind = 'k';
    // Checked before byte 2, so a data report that happens to hold 0x04 there is never taken for a
    // new header.
    if (picture_left > 0) {
      kind = 'd';
      --picture_left;
    } else if (r[2] == 0x04) {
      kind = 'P';
      picture_left = kPictureReports - 1;
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%c %c %lld\n", process, kind, static_cast<long long>(MonotonicNs()));
    // One write per line on an O_APPEND descriptor puts each line at the current end of the shared
    // file.
    if (write(log_fd, line, static_cast<std::size_t>(n)) != n) _exit(3);
  });
  SetHidBackend(sim.backend);
  // The box is opened before waiting for go, so neither child has a head start.
  if (OpenBox(sim::kSimulatedVid, sim::kSimulatedPid) != 0) _exit(2);
  char go = 0;
  // Blocks until the parent writes; each child takes one byte of "gg".
  if (read(go_fd, &go, 1) != 1) _exit(4);
  for (int i = 0; i < kRounds; ++i) {
    ShowLcdPicture(LogoPicture());
    if (KeyPress(4) != 0) _exit(5);
  }
  // _exit keeps the forked child out of gtest's teardown and atexit handlers.
  _exit(0);
}

struct Line {
  char process;
  char kind;
  std::int64_t ns;
};

TEST(BoxLock, TwoProcessesTakeTurns) {
  char path[] = "/tmp/pelmar-lock-test-XXXXXX";
  const int log_fd = mkstemp(path);
  ASSERT_GE(log_fd, 0);
  close(log_fd);
  int go[2];
  ASSERT_EQ(pipe(go), 0);

  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      close(go[1]);
      // Child never returns, so the child does not go on to fork again; each child opens its own
      // append descriptor.
      Child(static_cast<char>('A' + c), open(path, O_WRONLY | O_APPEND), go[0]);
    }
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "gg", 2), 2);  // both start together
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  std::vector<Line> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    Line l{};
    long long ns = 0;
    fields >> l.process >> l.kind >> ns;
    l.ns = ns;
    lines.push_back(l);
  }
  unlink(path);

  // Each round logs 17 picture lines and 2 key lines: 2 children × 25 rounds × 19 = 950.
  ASSERT_EQ(lines.size(), 2u * kRounds * (kPictureReports + 2));
  int switches = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only recorded as a property; nothing asserts how often the processes alternate.
    if (i > 0 && lines[i].process != lines[i - 1].process) ++switches;
    if (lines[i].kind == 'P') {
      // The whole picture comes from the same process, nothing in between.
      ASSERT_LE(i + kPictureReports, lines.size());
      for (std::size_t k = 1; k < kPictureReports; ++k) {
        ASSERT_EQ(lines[i + k].process, lines[i].process) << "line " << i + k;
        ASSERT_EQ(lines[i + k].kind, 'd') << "line " << i + k;
      }
    }
    if (lines[i].kind == 'k' && i + 1 < lines.size()) {
      // Whichever process sends next, it must wait at least 1 ms after a key report.
      EXPECT_GE(lines[i + 1].ns - lines[i].ns, kLivePauseNs) << "line " << i;
    }
  }
  RecordProperty("process_switches", switches);
}

}  // namespace
}  // namespace pelmar::test
