/*
 * Flashes one image onto every listed device at once by re-running this same program once per
 * device as a worker process, given `--worker` and the device's position. The parent lists the
 * devices, puts the image in a memory file and starts the workers one after another, waiting for
 * each to report the fingerprint of the device it sees at its position. Only when every
 * fingerprint matches the parent's listing does each worker get "go"; otherwise each gets "stop".
 * Workers send messages, progress, notes and their exit status as text lines on a pipe. The parent
 * polls those pipes, draws a bar per device or prints plain lines, reaps each child when its pipe
 * closes, then prints a table or JSON and returns one exit status.
 */
#include "flash_all.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "device_run.h"
#include "exit_status.h"
#include "interrupt.h"
#include "json_writer.h"
#include "library_session.h"
#include "numbers.h"
#include "texts.h"

namespace trelvi::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBinaryImage = 1;
constexpr int kPollMs = 100;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Without a terminal, progress is printed once per band of ten: 30 to 39 percent are step 3, so 37
// after 31 prints nothing.
constexpr int kPlainStep = 10;
// The bar fills `percent * 20 / 100` cells: 37 percent gives 7 '#' and 13 '-'.
constexpr int kBarWidth = 20;
constexpr int kPercentMax = 100;
constexpr std::size_t kNoteWidth = 44;
constexpr int kHighFd = 10;  // where a starting worker parks its descriptors before moving them
// A child exits with this when it cannot set up its descriptors or exec; Reap turns it into
// kExitRefused.
constexpr int kExecFailed = 127;
// The worker compares its control line, without the newline, to "go"; anything else, or an empty
// read, ends it without flashing.
constexpr const char* kGo = "go\n";
constexpr const char* kStop = "stop\n";
// Re-executes the running binary, so the worker is the same program the user started.
constexpr const char* kSelfExe = "/proc/self/exe";

// Report lines, worker to parent: a letter, a space, the rest.
constexpr char kListed = 'L';    // L <fingerprint of the device at position N, or "none">
constexpr char kMessage = 'M';   // M <kind> <text>
constexpr char kProgress = 'P';  // P <percent>
constexpr char kNote = 'N';      // N <text>
constexpr char kResult = 'R';    // R <exit status>

// Report lines end at '\n', so CR and LF inside a text become spaces; otherwise one message could
// split into two report lines.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// Loops over short writes and EINTR; a write error or a write of 0 bytes gives false. Empty text
// returns true without writing.
bool WriteAllFd(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- the worker ----

// Sends the worker's messages, progress and notes to the parent.
class PipeReporter : public Reporter {
 public:
  explicit PipeReporter(int fd) : fd_(fd) {}
  // The worker's own listing repeats the parent's: its messages stay here.
  void Forward(bool on) { forward_ = on; }
  // Before Forward(true), only error messages go to the parent.
  void Message(int kind, const std::string& text) override {
    if (!forward_ && kind != TRELVI_MESSAGE_ERROR) return;
    Send(std::string(1, kMessage) + " " + std::to_string(kind) + " " + OneLine(text));
  }
  void Progress(int percent) override { Send(std::string(1, kProgress) + " " + std::to_string(percent)); }
  void Note(const std::string& text) override { Send(std::string(1, kNote) + " " + OneLine(text)); }
  void Finish() override {}
  // The lock keeps each line whole if reporter calls come from more than one thread; a failed
  // write is ignored.
  void Send(const std::string& line) {
    std::lock_guard lock(mutex_);
    WriteAllFd(fd_, line + "\n");
  }

 private:
  std::mutex mutex_;
  int fd_;
  // Atomic, so Forward and Message may run on different threads without a data race.
  std::atomic<bool> forward_{false};
};

// "path|uid or -|boot version|CfgWritable". The parent builds it from its listing and the worker
// from its own; any difference keeps every device from being flashed.
std::string Fingerprint(const IspDeviceEntry& e, Interface interface) {
  return OneLine(DevicePath(e, interface)) + "|" +
         (e.HasUid != 0 ? HexBytesText(e.ChipUid, kChipUidBytes) : std::string("-")) + "|" +
         BootVersionText(e.BootVersion) + "|" + std::to_string(e.CfgWritable);
}

// The size comes from fstat and the bytes are read with pread from offset 0. The descriptor shares
// its file offset with the parent's, which the parent's write left at the end. An empty file or a
// short read gives nullopt.
std::optional<std::vector<std::uint8_t>> ReadImageFd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return std::nullopt;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = ::pread(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return image;
}

// Reads one byte at a time so nothing after the newline is taken. End of file or an error returns
// what was read so far, often "".
std::string ReadControlLine() {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t n = ::read(kWorkerControlFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

// Every return goes through `result`, so the parent gets an R line before the pipe closes. The
// order is Configure, List, report the fingerprint, wait for go, read the image, Ready, flash.
int RunWorker(const Invocation& call) {
  PipeReporter reporter(kWorkerReportFd);
  auto result = [&](int status) {
    reporter.Send(std::string(1, kResult) + " " + std::to_string(status));
    return status;
  };
  RunOptions options = call.options;
  options.wait = false;  // the parent has waited already
  // The position from `--worker` becomes the index into this worker's own listing.
  options.index = *call.options.worker_index;
  const std::uint32_t position = *options.index;
  LibrarySession session(options, reporter);
  if (int status = session.Configure(kEndRunProgram); status != kExitOk) return result(status);
  if (int status = session.List(false); status != kExitOk) return result(status);
  const auto& devices = session.devices();
  // A listing too short for the position reports "none", which never equals the parent's
  // fingerprint.
  reporter.Send(std::string(1, kListed) + " " +
                (position < devices.size() ? Fingerprint(devices[position], options.interface) : "none"));
  if (ReadControlLine() != "go") return result(InterruptWatch::Requested() ? kExitInterrupted : kExitNoDevice);
  const auto image = ReadImageFd(kWorkerImageFd);
  if (!image) {
    reporter.Note("the image could not be read from the parent");
    return result(kExitFile);
  }
  // The parent sends go only after this worker's fingerprint matched its own, which is never
  // "none", so `position` is within the listing here.
  const std::uint32_t index = devices[position].DeviceIndex;
  // From here on, library messages are forwarded so the parent can show what the flash is doing.
  reporter.Forward(true);
  if (int status = session.Ready(index); status != kExitOk) return result(status);
  const std::int32_t ok = session.Operate(index, true, [&] {
    return Trelvi_FlashProgramB(index, image->data(), static_cast<std::uint32_t>(image->size()), kBinaryImage, 0,
                                0, 0);
  });
  // Operate yields 1 on success; anything else is reported as a failure with its class of exit
  // status.
  if (ok == 1) return result(kExitOk);
  const ExitStatus status = session.FailureStatus();
  session.ReportFailure(index, "flash", status);
  return result(status);
}

// ---- the parent ----

struct Worker {
  unsigned position = 0;
  std::string path;
  std::string uid;
  std::string expected;  // the fingerprint the parent's listing shows
  pid_t pid = -1;
  int report_fd = -1;
  int control_fd = -1;
  std::string pending;  // a report line not yet whole
  bool listed = false;
  bool started = false;  // told to go
  bool done = false;
  std::optional<int> status;
  // -1 until the first P line; with `last_step` at -1, the first progress line is always printed.
  int percent = -1;
  int last_step = -1;
  // An INFO message waits here: a SUFFIX message that follows completes it into one line.
  std::string held;    // an information line waiting for its suffix
  std::string latest;  // what the progress display shows beside the bar
  std::string reason;  // the last error or note, for the table
  Clock::time_point begin{}, end{};
};

// Setting -1 makes a second close harmless and lets Pump and Run see the pipe as closed.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts `program` with the control pipe as standard input, the report pipe
// as descriptor 3, the image as 4, standard output to /dev/null and
// standard error kept. Only async-signal-safe calls between fork and exec.
pid_t Spawn(const std::vector<std::string>& args, int control_read, int report_write, int image_fd) {
  // argv is built before fork, so the child itself only duplicates, opens, execs and exits.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Copies go to 10 or above first: if a source were already 3 or 4, dup2-ing onto the worker's
  // slots in turn could overwrite it before it is copied. The dup2 targets lack O_CLOEXEC and
  // survive exec, while the pipe2 and memfd originals close.
  const int control = ::fcntl(control_read, F_DUPFD, kHighFd);
  const int report = ::fcntl(report_write, F_DUPFD, kHighFd);
  const int image = ::fcntl(image_fd, F_DUPFD, kHighFd);
  // The worker's standard output goes to /dev/null, so nothing it prints mixes with the parent's
  // table.
  const int null = ::open("/dev/null", O_WRONLY);
  if (control < 0 || report < 0 || image < 0 || null < 0 || ::dup2(control, kWorkerControlFd) < 0 ||
      ::dup2(report, kWorkerReportFd) < 0 || ::dup2(image, kWorkerImageFd) < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
    ::_exit(kExecFailed);
  }
  ::execv(kSelfExe, argv.data());
  ::_exit(kExecFailed);
}

class AllRun {
 public:
  AllRun(const Invocation& call, ConsoleReporter& console)
      : call_(call), console_(console), terminal_(::isatty(STDERR_FILENO) == 1) {}

  int Run(const std::vector<IspDeviceEntry>& devices, const std::vector<std::uint8_t>& image);

 private:
  bool Start(Worker& w, int image_fd);
  void WaitForListing(Worker& w);
  void Pump(int timeout_ms);
  void Handle(Worker& w, const std::string& line);
  void Reap(Worker& w);
  void Draw(bool force);
  void Say(const Worker& w, const std::string& text);
  void PrintTable() const;
  Language language() const { return call_.options.language; }

  const Invocation& call_;
  ConsoleReporter& console_;
  const bool terminal_;
  std::vector<Worker> workers_;
  bool drawn_ = false;
  Clock::time_point last_draw_{};
};

// The pipes are O_CLOEXEC so no worker keeps another worker's ends open after exec. The parent
// closes the child's ends, so the report pipe reads end of file once the worker exits. The worker
// gets "trelvi --worker N" followed by the original arguments, so it parses the same command line.
bool AllRun::Start(Worker& w, int image_fd) {
  int control[2], report[2];
  if (::pipe2(control, O_CLOEXEC) != 0) return false;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(control[0]);
    ::close(control[1]);
    return false;
  }
  std::vector<std::string> args = {"trelvi", "--worker", std::to_string(w.position)};
  args.insert(args.end(), call_.argv.begin(), call_.argv.end());
  w.pid = Spawn(args, control[0], report[1], image_fd);
  ::close(control[0]);
  ::close(report[1]);
  w.control_fd = control[1];
  w.report_fd = report[0];
  if (w.pid < 0) {
    CloseFd(w.control_fd);
    CloseFd(w.report_fd);
    return false;
  }
  return true;
}

// Pumps every worker's pipe until this one has sent its L line or its pipe has closed.
void AllRun::WaitForListing(Worker& w) {
  while (!w.listed && !w.done) Pump(kPollMs);
}

// Plain lines only when standard error is not a terminal and not quiet; a terminal gets the bar
// display instead.
void AllRun::Say(const Worker& w, const std::string& text) {
  if (call_.options.quiet || terminal_) return;
  std::fprintf(stderr, "device %u: %s\n", w.position, text.c_str());
}

// Lines under two characters are ignored; `rest` starts after the letter and its space.
void AllRun::Handle(Worker& w, const std::string& line) {
  if (line.size() < 2) return;
  const char kind = line[0];
  const std::string rest = line.substr(2);
  if (kind == kListed) {
    w.listed = true;
    // A mismatch sets `reason`, which makes Run send stop to every worker.
    if (rest != w.expected) w.reason = "the device at this position changed between listings";
  } else if (kind == kProgress) {
    w.percent = std::atoi(rest.c_str());
    if (!terminal_ && w.percent / kPlainStep != w.last_step) {
      w.last_step = w.percent / kPlainStep;
      Say(w, std::to_string(w.percent) + "%");
    }
  } else if (kind == kResult) {
    // This status wins over the one Reap would read from waitpid, which only fills an empty
    // status.
    w.status = std::atoi(rest.c_str());
  } else if (kind == kNote) {
    if (w.reason.empty()) w.reason = rest;
    w.latest = rest;
    Say(w, rest);
  } else if (kind == kMessage) {
    const std::size_t space = rest.find(' ');
    const int message_kind = std::atoi(rest.substr(0, space).c_str());
    const std::string text = space == std::string::npos ? "" : rest.substr(space + 1);
    // For example, a held INFO text "Erasing... " and a suffix "done" become one line, "Erasing...
    // done".
    if (message_kind == TRELVI_MESSAGE_SUFFIX && !w.held.empty()) {
      w.latest = w.held + text;
      Say(w, w.latest);
      w.held.clear();
      return;
    }
    if (!w.held.empty()) Say(w, w.held);
    w.held.clear();
    if (message_kind == TRELVI_MESSAGE_INFO) {
      w.held = text;
    } else {
      // The table gives the library's first word on the failure.
      if (message_kind == TRELVI_MESSAGE_ERROR && w.reason.empty()) w.reason = text;
      Say(w, text);
    }
    w.latest = text;
  }
}

// Waits for the child to exit. With no R line, an exit code of 127 becomes refused, death by
// SIGINT becomes interrupted and any other signal becomes refused. Then it prints any held line
// and closes both pipes.
void AllRun::Reap(Worker& w) {
  int wait_status = 0;
  if (w.pid > 0 && ::waitpid(w.pid, &wait_status, 0) == w.pid && !w.status) {
    if (WIFEXITED(wait_status)) {
      w.status = WEXITSTATUS(wait_status) == kExecFailed ? kExitRefused : WEXITSTATUS(wait_status);
    } else {
      w.status = WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGINT ? kExitInterrupted : kExitRefused;
    }
  }
  if (!w.held.empty()) Say(w, w.held);
  w.held.clear();
  w.done = true;
  w.end = Clock::now();
  CloseFd(w.report_fd);
  CloseFd(w.control_fd);
}

// Polls only the open report pipes and reads at most 4096 bytes from each ready one. Whole lines
// go to Handle; a partial line stays in `pending` for the next read. A read of 0 or an error reaps
// the worker. Draw runs even after a timeout, so the display keeps moving.
void AllRun::Pump(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  for (Worker& w : workers_) {
    if (w.report_fd >= 0) {
      fds.push_back({w.report_fd, POLLIN, 0});
      owners.push_back(&w);
    }
  }
  if (fds.empty()) return;
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Worker& w = *owners[i];
      char buffer[4096];
      const ssize_t n = ::read(w.report_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Reap(w);
        continue;
      }
      w.pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = w.pending.find('\n')) != std::string::npos;) {
        Handle(w, w.pending.substr(0, nl));
        w.pending.erase(0, nl + 1);
      }
    }
  }
  Draw(false);
}

void AllRun::Draw(bool force) {
  if (!terminal_ || call_.options.quiet) return;
  const auto now = Clock::now();
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  // After the first draw, moves the cursor up one line per worker so the new block overwrites the
  // old; "\033[K" clears the rest of each line.
  if (drawn_) std::fprintf(stderr, "\033[%zuA", workers_.size());
  for (const Worker& w : workers_) {
    const int percent = std::max(w.percent, 0);
    const int filled = percent * kBarWidth / kPercentMax;
    std::string latest = w.held.empty() ? w.latest : w.held;
    if (latest.size() > kNoteWidth) latest.resize(kNoteWidth);
    std::fprintf(stderr, "\rdevice %-2u [%s%s] %3d%%  %s\033[K\n", w.position,
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kBarWidth - filled), '-').c_str(), percent,
                 w.done ? (w.status == kExitOk ? Text(TextId::kResultOk, language())
                                               : Text(TextId::kResultFailed, language()))
                        : latest.c_str());
  }
  drawn_ = true;
  std::fflush(stderr);
}

std::string ResultText(const Worker& w, Language language) {
  if (!w.started) return Text(TextId::kResultNotRun, language);
  return Text(w.status == kExitOk ? TextId::kResultOk : TextId::kResultFailed, language);
}

// In JSON, a worker with no status shows kExitInterrupted, one never started shows 0 milliseconds,
// and the reason is null on success or when empty.
void AllRun::PrintTable() const {
  if (call_.options.json) {
    JsonWriter json;
    json.BeginObject().Key("devices").BeginArray();
    for (const Worker& w : workers_) {
      json.BeginObject().Key("index").Number(w.position).Key("path");
      w.path.empty() ? json.Null() : json.String(w.path);
      json.Key("uid");
      w.uid.empty() ? json.Null() : json.String(w.uid);
      json.Key("result").String(!w.started ? "not run" : w.status == kExitOk ? "ok" : "failed");
      json.Key("exit_status").Number(w.status.value_or(kExitInterrupted));
      const std::chrono::duration<double> took = w.end - w.begin;
      json.Key("milliseconds").Number(w.started ? static_cast<std::int64_t>(took.count() * 1000) : 0);
      json.Key("reason");
      w.status == kExitOk || w.reason.empty() ? json.Null() : json.String(w.reason);
      json.EndObject();
    }
    json.EndArray().EndObject();
    PrintResult(json.Text());
    return;
  }
  std::printf("%-6s  %-20s  %-23s  %-7s  %7s  %s\n", "DEVICE", "PATH", "UID", "RESULT", "SECONDS", "REASON");
  for (const Worker& w : workers_) {
    const std::chrono::duration<double> took = w.end - w.begin;
    std::printf("%-6u  %-20s  %-23s  %-7s  %7.2f  %s\n", w.position, w.path.empty() ? "-" : w.path.c_str(),
                w.uid.empty() ? "-" : w.uid.c_str(), ResultText(w, language()).c_str(),
                w.started ? took.count() : 0.0, w.status == kExitOk ? "" : w.reason.c_str());
  }
  std::fflush(stdout);
}

int AllRun::Run(const std::vector<IspDeviceEntry>& devices, const std::vector<std::uint8_t>& image) {
  // One memory file holds the image for every worker.
  const int image_fd = ::memfd_create("trelvi-image", MFD_CLOEXEC);
  // The image is written once; each worker gets the memory file as a descriptor and reads it with
  // pread.
  if (image_fd < 0 || !WriteAllFd(image_fd, std::string(image.begin(), image.end()))) {
    console_.Note(std::string("cannot hand the image to the workers: ") + std::strerror(errno));
    if (image_fd >= 0) ::close(image_fd);
    return kExitFile;
  }
  const Interface interface = call_.options.interface;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    Worker w;
    w.position = static_cast<unsigned>(i);
    w.path = DevicePath(devices[i], interface);
    if (devices[i].HasUid != 0) w.uid = HexBytesText(devices[i].ChipUid, kChipUidBytes);
    w.expected = Fingerprint(devices[i], interface);
    workers_.push_back(std::move(w));
  }
  // The workers list the devices one after the other.
  bool all_listed = true;
  // Each worker lists before the next one starts, so listings never run at the same time. An
  // interrupt or a failed start stops the loop; the remaining workers keep no pid and no pipes.
  for (Worker& w : workers_) {
    if (InterruptWatch::Requested() || !Start(w, image_fd)) {
      all_listed = false;
      break;
    }
    WaitForListing(w);
    if (!w.listed || !w.reason.empty()) all_listed = false;
  }
  ::close(image_fd);
  if (!all_listed && !InterruptWatch::Requested()) {
    console_.Note("the workers' listings do not match the first one; nothing was flashed");
  }
  // All workers share one start time, so the seconds in the table are measured from the same
  // moment.
  const auto begin = Clock::now();
  for (Worker& w : workers_) {
    // Workers never started or already reaped have no control pipe and get neither go nor stop.
    if (w.control_fd < 0) continue;
    const bool go = all_listed && !InterruptWatch::Requested();
    WriteAllFd(w.control_fd, go ? kGo : kStop);
    CloseFd(w.control_fd);
    w.started = go;
    w.begin = begin;
  }
  Draw(true);
  // Each report pipe closes only through Reap, so this ends when every worker has been reaped.
  while (std::any_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.report_fd >= 0; })) {
    Pump(kPollMs);
  }
  for (Worker& w : workers_) {
    if (w.pid > 0 && !w.done) Reap(w);
  }
  Draw(true);
  PrintTable();
  const auto succeeded = static_cast<unsigned>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return w.started && w.status == kExitOk; }));
  console_.Note(trelvi::cli::Say(language(), TextId::kAllSummary, succeeded, static_cast<unsigned>(workers_.size())));
  // An interrupt with any device not flashed gives 130. Otherwise the first worker not started
  // gives 130 if the listings matched, else kExitNoDevice. Then the first failing worker gives its
  // own status.
  if (InterruptWatch::Requested() && succeeded < workers_.size()) return kExitInterrupted;
  for (const Worker& w : workers_) {
    if (!w.started) return all_listed ? kExitInterrupted : kExitNoDevice;
    if (w.status != kExitOk) return w.status.value_or(kExitRefused);
  }
  return kExitOk;
}

}  // namespace

int FlashAll(const Invocation& call, const std::vector<std::uint8_t>& image) {
  // With `--worker`, this process is a worker and only flashes its one device.
  if (call.options.worker_index) return RunWorker(call);
  ConsoleReporter console(stderr, ::isatty(STDERR_FILENO) == 1, call.options.quiet);
  LibrarySession session(call.options, console);
  if (int status = session.Configure(kEndRunProgram); status != kExitOk) return status;
  // The parent's listing is the one every worker must match; an empty listing ends here with
  // kExitNoDevice.
  if (int status = session.List(true); status != kExitOk) return status;
  if (session.devices().empty()) {
    console.Note(Say(call.options.language, TextId::kNoDevice));
    return kExitNoDevice;
  }
  AllRun run(call, console);
  return run.Run(session.devices(), image);
}

}  // namespace trelvi::cli
