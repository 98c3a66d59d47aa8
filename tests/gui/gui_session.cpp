/*
 * Runs one GUI test session. Xvfb is started with -displayfd so it picks a free display and
 * reports the number, then pelmar --simulate is started on that display with the paths of its log
 * files in its environment. Input and window queries go through xdotool, xprop and import, each
 * run with DISPLAY set to that display. Layout, messages, reports and box-window state are read
 * back from the log files the program writes. Start has to succeed before the other methods are
 * used, because they rely on display_, window_, box_window_ and controls_. Every wait polls
 * against a deadline.
 */
#include "tests/gui/gui_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// After the standard headers: Xlib defines plain macros (None, Status, Bool).
#include <X11/Xlib.h>

// Environment copies the current process environment from here, because execvpe is given an
// explicit envp rather than inheriting it.
extern char** environ;

namespace pelmar::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The sleep between WaitUntil checks and the poll timeout in ReadClipboard; Reap polls five times
// as often, every 10 ms.
constexpr milliseconds kPoll{50};
constexpr milliseconds kStartLimit{20000};   // X server and the dialog coming up (slower under ASan)
constexpr milliseconds kExitLimit{10000};    // the program ending after Esc
constexpr milliseconds kMessageLimit{10000};  // a message box appearing or going
// Room for the virtual box's window beside the centred dialog.
constexpr char kScreen[] = "1680x1050x24";
// Start matches this title exactly against _NET_WM_NAME through WaitForWindow.
constexpr char kBoxWindowTitle[] = "pelmar virtual box";
constexpr milliseconds kClipboardLimit{5000};  // the program handing over its selection

// When PELMAR_BUILD_DIR is unset, the output folder and the binary path become relative to the
// current directory.
std::string BuildDir() {
  const char* build = std::getenv("PELMAR_BUILD_DIR");
  return build != nullptr ? build : ".";
}

// The environment of this process with `extra` set on top.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name is the text before the first '='; an entry without '=' gives npos, so the whole
    // entry is taken as the name.
    const std::string name = entry.substr(0, entry.find('='));
    // Entries that `extra` overrides are dropped so that each name appears once: an inherited
    // DISPLAY=:0 with DISPLAY=:3 in extra leaves only DISPLAY=:3.
    if (extra.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into the strings' own buffers and end with the nullptr that exec needs, so
// `strings` must outlive the result and must not be resized.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// fork + exec with stdout to `out_fd` (or /dev/null) and stderr to `err_path`
// (or /dev/null); `keep_fd` stays open across exec.
pid_t Spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int out_fd,
            const std::string& err_path, int keep_fd = -1) {
  // Both arrays are built before fork, so the child only rearranges descriptors and calls exec.
  std::vector<std::string> env_strings = Environment(env);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env_strings);
  const pid_t child = fork();
  // The parent returns here with the child's pid, or with -1 when fork failed, since -1 is also
  // non-zero.
  if (child != 0) return child;
  setpgid(0, 0);  // its own group, so that ending it ends what it started
  const int null = open("/dev/null", O_RDWR);
  // The stderr file is truncated on each spawn; if it cannot be opened, err is -1 and stderr falls
  // back to /dev/null below.
  const int err = err_path.empty() ? null : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, STDIN_FILENO);
  dup2(out_fd >= 0 ? out_fd : null, STDOUT_FILENO);
  dup2(err >= 0 ? err : null, STDERR_FILENO);
  // Closes every inherited descriptor from 3 to 255 except keep_fd, which is how Xvfb keeps its
  // -displayfd pipe. Stdout survives even when out_fd was O_CLOEXEC, because dup2 does not copy
  // that flag to the new descriptor.
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keep_fd) close(fd);
  }
  execvpe(args[0], args.data(), envp.data());
  // Exit status 127 when exec fails, for example when the program is not on PATH; Reap reports it
  // like any other exit.
  _exit(127);
}

// Waits for `pid` at most `limit`; its exit status, or -1 (then it is killed).
int Reap(pid_t pid, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal also gives -1, so callers cannot tell it apart from a timeout.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A waitpid error, such as a pid that was already reaped, returns -1 without sending any
    // signal.
    if (done < 0) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll / 5);
  }
  // Spawn made the child a process group leader, so this kills whatever it started; the second
  // kill covers a child that has not reached setpgid yet. The blocking waitpid then reaps it so no
  // zombie is left.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A missing file gives an empty string, so Lines and the log readers return no lines until the
// program writes the file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The CLIPBOARD selection of `display` as UTF-8 text, asked for as a client
// of our own (the program that owns the selection hands it over).
std::optional<std::string> ReadClipboard(const std::string& display) {
  // Opens its own connection, because a selection can only be requested by a client that has a
  // window to receive it.
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::nullopt;
  // An unmapped 1x1 window serves as the requestor; the owner stores the text in `property` on
  // this window.
  const Window window = XCreateSimpleWindow(x, XDefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  const Atom property = XInternAtom(x, "PELMAR_TEST_CLIPBOARD", False);
  // Asks the current owner of CLIPBOARD to convert it to UTF8_STRING; the answer arrives as a
  // SelectionNotify event.
  XConvertSelection(x, clipboard, utf8, property, window, CurrentTime);
  XFlush(x);
  std::optional<std::string> text;
  const auto deadline = Clock::now() + kClipboardLimit;
  bool answered = false;
  // When no events are queued, it waits on the connection's descriptor for at most 50 ms instead
  // of blocking in XNextEvent, so kClipboardLimit is kept.
  while (!answered && Clock::now() < deadline) {
    if (XPending(x) == 0) {
      pollfd p{XConnectionNumber(x), POLLIN, 0};
      poll(&p, 1, static_cast<int>(kPoll.count()));
      continue;
    }
    XEvent event;
    XNextEvent(x, &event);
    if (event.type != SelectionNotify) continue;
    answered = true;
    if (event.xselection.property == None) break;  // no owner, or no text
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1<<20 32-bit units and deletes the property (True). Only 8-bit UTF8_STRING data
    // is taken; any other type leaves the result empty.
    if (XGetWindowProperty(x, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        type == utf8 && format == 8) {
      text = std::string(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
  }
  // Runs on every path, including a timeout with no answer.
  XDestroyWindow(x, window);
  XCloseDisplay(x);
  return text;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         milliseconds limit) {
  CommandResult result;
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child; Spawn's dup2 still gives the child the write end
  // as stdout. On failure the result keeps status -1 and empty output.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t child = Spawn(argv, env, fds[1], "");
  // The parent drops its write end so that read sees EOF once the child and everything it started
  // have closed stdout.
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return result;
  }
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  // Reads until EOF, a read error or the deadline, and each poll waits only for the time that is
  // left.
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // Reap gets only what remains of `limit`, and never less than zero. With a 10 s limit and output
  // closed after 3 s, it waits up to 7 s; with zero it checks once and then kills.
  result.status = Reap(child, std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now())));
  return result;
}

bool HaveProgram(const std::string& program) {
  // The shell's `command -v` exits with 0 only when it finds the name; the name is put into the
  // command line unquoted.
  return RunCommand({"sh", "-c", "command -v " + program}).status == 0;
}

// `done` is checked before the first sleep, so it runs at least once even with a zero limit, and a
// condition that already holds returns at once.
bool WaitUntil(const std::function<bool()>& done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Removes logs left by an earlier session of the same name, so ReadLayout and the log readers
// never see old content; the stderr file is instead truncated by Spawn.
GuiSession::GuiSession(std::string name) : name_(std::move(name)) {
  output_dir_ = BuildDir() + "/test-output/gui";
  fs::create_directories(output_dir_);
  sim_log_ = output_dir_ + "/" + name_ + "-reports.txt";
  layout_log_ = output_dir_ + "/" + name_ + "-layout.txt";
  message_log_ = output_dir_ + "/" + name_ + "-messages.txt";
  box_window_log_ = output_dir_ + "/" + name_ + "-box-window.txt";
  errors_ = output_dir_ + "/" + name_ + "-stderr.txt";
  fs::remove(box_window_log_);
  fs::remove(sim_log_);
  fs::remove(layout_log_);
  fs::remove(message_log_);
}

// SIGTERM goes to the process only; Reap escalates to SIGKILL for the whole group after
// kExitLimit. After Close, pelmar_ is -1 and is skipped here.
GuiSession::~GuiSession() {
  if (pelmar_ > 0) {
    kill(pelmar_, SIGTERM);
    Reap(pelmar_, kExitLimit);
  }
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    Reap(xvfb_, kExitLimit);
  }
}

CommandResult GuiSession::X(const std::vector<std::string>& argv) const {
  return RunCommand(argv, {{"DISPLAY", display_}});
}

std::string GuiSession::Start(const std::map<std::string, std::string>& env) {
  // Xvfb picks a free display itself and writes its number to the pipe.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  // Xvfb writes the display number and a newline to fds[1]. Passing it as keep_fd lets it survive
  // Spawn's closing loop.
  xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", kScreen, "-nolisten", "tcp"}, {},
                -1, output_dir_ + "/" + name_ + "-xvfb.txt", fds[1]);
  // Without the parent's copy of the write end, read sees EOF if Xvfb exits before it writes.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + kStartLimit;
  // Reads one byte at a time up to the newline: "3\n" becomes display ":3".
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kPoll.count())) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return "Xvfb did not start";
  display_ = ":" + number.substr(0, number.find('\n'));

  // GTK and fontconfig keep memory until exit: leak reports are of no use
  // here, every other sanitizer check stays on.
  std::string asan = "detect_leaks=0";
  // Options from the caller come first, with detect_leaks=0 appended: "halt_on_error=1" becomes
  // "halt_on_error=1:detect_leaks=0".
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
  std::map<std::string, std::string> program_env = env;
  // std::map::insert leaves existing keys alone, so any of these names that the caller already put
  // in `env` keeps the caller's value.
  program_env.insert({{"DISPLAY", display_},
                      {"PELMAR_SIM_LOG", sim_log_},
                      {"PELMAR_LAYOUT_LOG", layout_log_},
                      {"PELMAR_MESSAGE_LOG", message_log_},
                      {"PELMAR_BOX_WINDOW_LOG", box_window_log_},
                      {"ASAN_OPTIONS", asan},
                      {"NO_AT_BRIDGE", "1"}});
  pelmar_ = Spawn({BuildDir() + "/bin/pelmar", "--simulate"}, program_env, -1, errors_);
  // ReadLayout succeeds once the layout log holds its client line and at least one control, which
  // is the sign that the dialog has laid itself out.
  if (!WaitUntil([this] { return ReadLayout(); }, kStartLimit)) return "the dialog did not come up: " + ProgramErrors();
  const bool found = WaitUntil(
      [this] {
        for (const std::string& w : VisibleWindows()) {
          // rfind with position 0 is a prefix test: the dialog is the visible window whose title
          // starts with "zandor".
          if (Title(w).rfind("zandor", 0) == 0) {
            window_ = w;
            return true;
          }
        }
        return false;
      },
      kStartLimit);
  if (!found) return "no dialog window on " + display_;
  // The virtual box's window follows the dialog's first paint.
  const auto box = WaitForWindow(kBoxWindowTitle, kStartLimit);
  if (!box) return "no virtual box window on " + display_;
  box_window_ = *box;
  Focus(window_);
  return {};
}

// The log holds "client W H" followed by groups of id x y w h. "client 800 600 1002 10 20 80 24"
// gives client_ {0,0,800,600} and controls_[1002] = {10,20,80,24}. A trailing incomplete group is
// ignored, and atoi turns non-numbers into 0.
bool GuiSession::ReadLayout() {
  const std::vector<std::string> words = Words(Slurp(layout_log_));
  if (words.size() < 3 || words[0] != "client") return false;
  client_ = {0, 0, std::atoi(words[1].c_str()), std::atoi(words[2].c_str())};
  controls_.clear();
  for (std::size_t i = 3; i + 4 < words.size(); i += 5) {
    controls_[std::atoi(words[i].c_str())] = {std::atoi(words[i + 1].c_str()), std::atoi(words[i + 2].c_str()),
                                              std::atoi(words[i + 3].c_str()), std::atoi(words[i + 4].c_str())};
  }
  return !controls_.empty();
}

std::vector<std::string> GuiSession::VisibleWindows() const {
  // xdotool prints one window id per line, for the visible windows whose _NET_WM_PID is the
  // program's pid.
  return Words(X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pelmar_)}).out);
}

std::vector<std::string> GuiSession::OtherWindows() const {
  std::vector<std::string> others;
  for (const std::string& w : VisibleWindows()) {
    if (w != window_ && w != box_window_) others.push_back(w);
  }
  return others;
}

// xprop prints `_NET_WM_NAME(UTF8_STRING) = "text"`. Taking the text between the first and last
// quote keeps quotes inside the title; without a quoted value the result is empty.
std::string GuiSession::Title(const std::string& window) const {
  const std::string out = X({"xprop", "-id", window, "_NET_WM_NAME"}).out;
  const auto open = out.find('"');
  const auto close = out.rfind('"');
  if (open == std::string::npos || close == open) return {};
  return out.substr(open + 1, close - open - 1);
}

std::string GuiSession::IconProperty() const { return X({"xprop", "-id", window_, "_NET_WM_ICON"}).out; }

// --sync makes xdotool return only after the focus has moved.
void GuiSession::Focus(const std::string& window) { X({"xdotool", "windowfocus", "--sync", window}); }

void GuiSession::Click(int control_id) {
  // at() throws std::out_of_range for an id the layout log did not report.
  const Rect r = controls_.at(control_id);
  Focus(window_);
  // In from outside the control: a button enabled again under a resting
  // pointer takes no click until the pointer enters it.
  X({"xdotool", "mousemove", "--window", window_, "--sync", "0", "0"});
  // Clicks the centre in window coordinates: a control at {10,20,80,24} is clicked at (50,32).
  X({"xdotool", "mousemove", "--window", window_, "--sync", std::to_string(r.x + r.width / 2),
     std::to_string(r.y + r.height / 2), "click", "1"});
}

void GuiSession::Key(const std::string& keys) { X({"xdotool", "key", "--delay", "30", keys}); }

// "--" keeps text that begins with '-' from being read as an option.
void GuiSession::Type(const std::string& text) { X({"xdotool", "type", "--delay", "30", "--", text}); }

std::optional<std::string> GuiSession::DismissMessage() {
  std::string box;
  const bool appeared = WaitUntil(
      [&] {
        // If several other windows are visible, the last one listed is taken.
        for (const std::string& w : OtherWindows()) box = w;
        return !box.empty();
      },
      kMessageLimit);
  if (!appeared) return std::nullopt;
  const std::string title = Title(box);
  Focus(box);
  Key("Return");
  // Whether the box went away is not checked; the title is returned either way.
  WaitUntil([&] { return OtherWindows().empty(); }, kMessageLimit);
  Focus(window_);
  return title;
}

std::optional<std::string> GuiSession::WaitForWindow(const std::string& title, milliseconds limit) {
  std::string found;
  const bool appeared = WaitUntil(
      [&] {
        for (const std::string& w : VisibleWindows()) {
          if (Title(w) == title) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  if (!appeared) return std::nullopt;
  return found;
}

bool GuiSession::WaitUntilGone(const std::string& title, milliseconds limit) {
  return WaitUntil(
      [&] {
        for (const std::string& w : VisibleWindows()) {
          if (Title(w) == title) return false;
        }
        return true;
      },
      limit);
}

bool GuiSession::Dismiss(const std::string& title, const std::string& keys, milliseconds limit) {
  const auto window = WaitForWindow(title, limit);
  if (!window) return false;
  Focus(*window);
  Key(keys);
  // The wait for the window to go always uses kMessageLimit, whatever `limit` was.
  const bool gone = WaitUntilGone(title, kMessageLimit);
  Focus(window_);
  return gone;
}

std::vector<std::string> GuiSession::Messages() const { return Lines(message_log_); }

std::optional<std::string> GuiSession::ControlText(int control_id) {
  // The click focuses the edit; Ctrl+A and Ctrl+C then make the program own CLIPBOARD, which
  // ReadClipboard asks it for. The control's selection is left changed.
  Click(control_id);
  Key("ctrl+a");
  Key("ctrl+c");
  return ReadClipboard(display_);
}

std::vector<std::string> GuiSession::ReportLog() const { return Lines(sim_log_); }

bool GuiSession::WaitForReports(std::size_t lines) {
  // Uses WaitUntil's default 10 s limit, as WaitUntilReports and WaitUntilBoxWindow also do.
  return WaitUntil([&] { return ReportLog().size() >= lines; });
}

bool GuiSession::WaitUntilReports(const std::function<bool(const std::vector<std::string>&)>& done) {
  return WaitUntil([&] { return done(ReportLog()); });
}

std::string GuiSession::Screenshot(const std::string& stem) {
  const std::string path = output_dir_ + "/" + name_ + "-" + stem + ".png";
  // The path is returned whether or not import managed to write the file.
  X({"import", "-window", "root", path});
  return path;
}

std::string GuiSession::ScreenshotWindow(const std::string& window, const std::string& stem) {
  const std::string path = output_dir_ + "/" + name_ + "-" + stem + ".png";
  X({"import", "-window", window, path});
  return path;
}

std::vector<std::string> GuiSession::BoxWindowState() const { return Lines(box_window_log_); }

bool GuiSession::WaitUntilBoxWindow(const std::function<bool(const std::vector<std::string>&)>& done) {
  return WaitUntil([&] { return done(BoxWindowState()); });
}

int GuiSession::Close() {
  if (pelmar_ <= 0) return -1;
  Focus(window_);
  Key("Escape");
  const int status = Reap(pelmar_, kExitLimit);
  // Cleared whatever the status, so the destructor does not signal a pid that has already been
  // reaped.
  pelmar_ = -1;
  return status;
}

std::string GuiSession::ProgramErrors() const { return Slurp(errors_); }

}  // namespace pelmar::test
