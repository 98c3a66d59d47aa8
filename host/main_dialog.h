// CpelmarDlg: the main dialog over wxWidgets. It builds its controls from the
// control table, implements the DialogView for the handlers in DialogLogic and
// passes every click, selection and link to them.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/dialog_logic.h"
#include "host/dialog_view.h"

class wxCommandEvent;
class wxHyperlinkEvent;
class wxKeyEvent;
class wxPaintEvent;
class wxTextCtrl;

namespace pelmar::host {

class ProgressWindow;

class CpelmarDlg : public wxDialog, public DialogView {
 public:
  // `readme` is what the links open; `layout_log`, when not empty, receives
  // every control's screen rectangle once the dialog is shown, and
  // `message_log` every message box's caption and text as it is shown.
  CpelmarDlg(std::filesystem::path readme, std::string layout_log, std::string message_log = {});
  // Ends a running upgrade first: its worker must not reach a window in destruction.
  ~CpelmarDlg() override;

  DialogLogic& logic() { return logic_; }
  // True once the work deferred past the first paint (lists, icons, layout
  // log) is done.
  bool StartUpFinished() const { return started_; }

  // DialogView
  std::string Text(ControlId id) const override;
  void SetText(ControlId id, std::string_view text) override;
  void AppendItem(ControlId id, std::string_view item) override;
  int Selection(ControlId id) const override;
  void SetSelection(ControlId id, int index) override;
  void Enable(ControlId id, bool enable) override;
  void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override;
  bool AskYesNo(std::string_view text, std::string_view caption) override;
  std::optional<std::string> ChooseSaveFile(std::string_view filter) override;
  std::optional<std::string> ChooseOpenFile(std::string_view filter) override;
  void ScrollEditorToEnd() override;
  void SelectEditorLine(std::size_t line) override;
  bool OpenAddress(std::string_view address) override;
  void CallOnGuiThread(std::function<void()> call) override;
  void ShowProgress(std::string_view caption, std::string_view text, std::function<void()> on_cancel) override;
  void UpdateProgress(std::string_view text, int percent, bool can_cancel) override;
  void CloseProgress() override;

 private:
  void CreateControls();
  wxTextCtrl* Edit(ControlId id) const;
  void OnButton(wxCommandEvent& event);
  void OnChoice(wxCommandEvent& event);
  void OnLinkClicked(wxHyperlinkEvent& event);
  void OnEditText(wxCommandEvent& event);
  void OnEditorKey(wxKeyEvent& event);
  void WriteLayoutLog();
  void LogMessage(std::string_view caption, std::string_view text);
  void OnFirstPaint(wxPaintEvent& event);
  // What the first paint does not need, done once it is on screen: the
  // lists' other entries, the icons, the layout log.
  void FinishStartUp();

  // A drop-down list filled before the first paint: its entries wait here
  // while the control holds only the selected one (measuring every entry of
  // the long lists is most of what they cost).
  struct PendingList {
    std::vector<std::string> items;
    int selection = -1;
  };

  DialogLogic logic_;
  std::string layout_log_;
  std::string message_log_;
  ProgressWindow* progress_ = nullptr;  // the upgrade's, while shown
  std::map<ControlId, unsigned> edit_traits_;
  std::string accepted_name_;  // the script name's last text that fitted
  bool filtering_ = false;
  std::map<ControlId, PendingList> pending_lists_;
  bool started_ = false;  // FinishStartUp has run
  wxTimer startup_timer_;
};

}  // namespace pelmar::host
