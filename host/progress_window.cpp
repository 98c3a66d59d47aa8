/*
 * Builds a modeless progress dialog with a fixed-width text, a 0..100 bar and a Cancel button
 * stacked in one vertical sizer. Update changes the text only when it differs, sets or pulses the
 * bar and turns Cancel on or off. The button, Esc and the close box each call on_cancel_ only
 * while Cancel is enabled, so Update(..., false) is what blocks cancelling, for example while
 * flashing. Closing is vetoed where possible, so the window stays until its owner removes it.
 */
#include "host/progress_window.h"

#include <wx/button.h>
#include <wx/event.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "host/gtk_style.h"

namespace pelmar::host {

namespace {

constexpr int kPercentRange = 100;
constexpr int kTextWidthPx = 300;  // room for the longest text without the window growing
constexpr int kBorderPx = 10;
const wxString kCancelCaption = wxString::FromUTF8("取消");

}  // namespace

ProgressWindow::ProgressWindow(wxWindow* parent, const wxString& caption, const wxString& text,
                               std::function<void()> on_cancel)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU),
      on_cancel_(std::move(on_cancel)) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  // wxST_NO_AUTORESIZE keeps the label at kTextWidthPx when later texts are longer or shorter, so
  // each SetLabel does not resize the window.
  text_ = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxSize(kTextWidthPx, -1), wxST_NO_AUTORESIZE);
  gauge_ = new wxGauge(this, wxID_ANY, kPercentRange, wxDefaultPosition, wxSize(kTextWidthPx, -1));
  cancel_ = new wxButton(this, wxID_CANCEL, kCancelCaption);
  column->Add(text_, 0, wxEXPAND | wxALL, kBorderPx);
  column->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorderPx);
  column->Add(cancel_, 0, wxALIGN_RIGHT | wxALL, kBorderPx);
  SetSizerAndFit(column);
  // The bar starts in its indeterminate mode until an Update brings a percent.
  gauge_->Pulse();

  cancel_->Bind(wxEVT_BUTTON, &ProgressWindow::OnCancel, this);
  Bind(wxEVT_CLOSE_WINDOW, &ProgressWindow::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Esc is Cancel here, as in any dialog; it never reaches the main dialog.
    if (event.GetKeyCode() == WXK_ESCAPE) {
      if (cancel_->IsEnabled() && on_cancel_) on_cancel_();
      return;
    }
    event.Skip();
  });
  TakeInputBesideTheModalDialog(this);
  CentreOnParent();
}

void ProgressWindow::Update(const wxString& text, int percent, bool can_cancel) {
  // Comparing first skips resetting the label when consecutive updates repeat the same text.
  if (text_->GetLabel() != text) text_->SetLabel(text);
  // Any negative value pulses, not only -1.
  if (percent < 0) {
    gauge_->Pulse();
  } else {
    // Values above the range are clamped, so 130 shows a full bar.
    gauge_->SetValue(std::min(percent, kPercentRange));
  }
  cancel_->Enable(can_cancel);
}

void ProgressWindow::OnCancel(wxCommandEvent&) {
  if (cancel_->IsEnabled() && on_cancel_) on_cancel_();
}

void ProgressWindow::OnClose(wxCloseEvent& event) {
  // The window goes when the worker has ended; closing it asks for a cancel.
  if (event.CanVeto()) event.Veto();
  if (cancel_->IsEnabled() && on_cancel_) on_cancel_();
}

}  // namespace pelmar::host
