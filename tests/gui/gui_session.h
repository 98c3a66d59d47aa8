// A private X server (Xvfb) with pelmar --simulate on it, driven by xdotool:
// find the dialog, click its controls by id, type, press keys, dismiss
// message boxes, take screenshots. Every wait is bounded; the destructor ends
// the program and the X server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::test {

struct CommandResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
};

// Runs argv (with extra environment) and collects stdout; killed after `limit`.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

// Polls `done` every 50 ms until it is true or `limit` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class GuiSession {
 public:
  // `name` names the files this session leaves in <build>/test-output/gui.
  explicit GuiSession(std::string name);
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  // Starts Xvfb, then pelmar --simulate (with `env` added to its
  // environment), and waits for its dialog. Empty on success, else what
  // went wrong.
  std::string Start(const std::map<std::string, std::string>& env = {});

  // The dialog's X window, its _NET_WM_NAME, and the icon sizes it offers.
  const std::string& Window() const { return window_; }
  // The virtual box's window beside the dialog.
  const std::string& BoxWindow() const { return box_window_; }
  std::string Title(const std::string& window) const;
  std::string IconProperty() const;

  // The client area and each control's rectangle, as the dialog reported them.
  Rect Client() const { return client_; }
  const std::map<int, Rect>& Controls() const { return controls_; }

  // Input to the dialog: a click in the middle of a control, keys (xdotool
  // names), text typed.
  void Click(int control_id);
  void Key(const std::string& keys);
  void Type(const std::string& text);

  // Waits for a message box, reads its title, presses Enter in it and waits
  // for it to go. The title, or nothing when no box appeared.
  std::optional<std::string> DismissMessage();

  // Waits for a window of the program titled `title`; its id, or nothing.
  std::optional<std::string> WaitForWindow(const std::string& title, std::chrono::milliseconds limit);
  // Waits until no window of the program is titled `title`.
  bool WaitUntilGone(const std::string& title, std::chrono::milliseconds limit);
  // Waits for a window titled `title`, presses `keys` in it and waits for it
  // to go. False when it did not appear or did not go.
  bool Dismiss(const std::string& title, const std::string& keys, std::chrono::milliseconds limit);

  // The message boxes shown so far, one line each: caption, a tab, the text
  // (line ends written as \r and \n).
  std::vector<std::string> Messages() const;

  // The whole text of an edit control as the dialog shows it: selected
  // with Ctrl+A, copied with Ctrl+C and read back from the clipboard.
  // Nothing when the clipboard gave no text.
  std::optional<std::string> ControlText(int control_id);

  // The lines of the virtual box's report log.
  std::vector<std::string> ReportLog() const;
  // Waits until the log has at least `lines` lines.
  bool WaitForReports(std::size_t lines);
  // Waits until `done` holds for the log.
  bool WaitUntilReports(const std::function<bool(const std::vector<std::string>&)>& done);

  // Saves a screenshot of the whole screen under the output folder; returns its path.
  std::string Screenshot(const std::string& stem);
  // The same of one window.
  std::string ScreenshotWindow(const std::string& window, const std::string& stem);

  // What the virtual box's window shows, one line per item as it writes it
  // ("keys ...", "log ..."), and a wait until `done` holds for it.
  std::vector<std::string> BoxWindowState() const;
  bool WaitUntilBoxWindow(const std::function<bool(const std::vector<std::string>&)>& done);

  // Presses Esc in the dialog and waits for the program; its exit status
  // (-1 when it had to be killed).
  int Close();
  // What the program wrote to stderr.
  std::string ProgramErrors() const;

 private:
  std::vector<std::string> VisibleWindows() const;
  // The visible windows besides the dialog and the virtual box's.
  std::vector<std::string> OtherWindows() const;
  CommandResult X(const std::vector<std::string>& argv) const;
  void Focus(const std::string& window);
  bool ReadLayout();

  std::string name_;
  std::string output_dir_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t pelmar_ = -1;
  std::string window_;
  std::string box_window_;
  std::string sim_log_;
  std::string box_window_log_;
  std::string layout_log_;
  std::string message_log_;
  std::string errors_;
  Rect client_;
  std::map<int, Rect> controls_;
};

}  // namespace pelmar::test
