/*
 * Hooks the box link's report observer so every written report, every answer and every timeout
 * prints to stderr in hex.
 */
#include "cli/trace.h"

#include <cstdio>

#include "boxlink/box_session.h"
#include "boxlink/report_hex.h"

namespace pelmar::cli {

void InstallTrace() {
  ReportObserver observer;
  observer.written = [](std::span<const std::uint8_t> report, int written) {
    std::fprintf(stderr, "> %s\n", ReportHex(report).c_str());
    // A short write adds a second line, such as "5 of 65 bytes".
    if (written != static_cast<int>(report.size())) {
      std::fprintf(stderr, "! write failed (%d of %zu bytes)\n", written, report.size());
    }
  };
  observer.answered = [](std::span<const std::uint8_t> answer) {
    std::fprintf(stderr, "< %s\n", ReportHex(answer).c_str());
  };
  observer.unanswered = [] {
    std::fprintf(stderr, "! no answer within %lld ms\n", static_cast<long long>(kAnswerWait.count()));
  };
  SetReportObserver(std::move(observer));
}

}  // namespace pelmar::cli
