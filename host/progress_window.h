// The firmware upgrade's progress window: small and modeless (the dialog
// stays usable), with a text, a bar and a Cancel button.
#pragma once

#include <wx/dialog.h>

#include <functional>

class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxGauge;
class wxStaticText;

namespace pelmar::host {

class ProgressWindow : public wxDialog {
 public:
  // Cancel, Esc and the close box call `on_cancel` while cancelling is allowed.
  ProgressWindow(wxWindow* parent, const wxString& caption, const wxString& text, std::function<void()> on_cancel);

  // New text; `percent` 0..100, or -1 to pulse the bar; Cancel on or off.
  void Update(const wxString& text, int percent, bool can_cancel);

 private:
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxStaticText* text_;
  wxGauge* gauge_;
  wxButton* cancel_;
  std::function<void()> on_cancel_;
};

}  // namespace pelmar::host
