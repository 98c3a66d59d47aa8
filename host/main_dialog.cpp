#include "host/main_dialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

#include "host/app_icon.h"
#include "host/control_table.h"
#include "host/edit_filters.h"
#include "host/gtk_style.h"
#include "host/progress_window.h"
#include "platform/code_page.h"

namespace pelmar::host {

namespace {

wxString Wx(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer buffer = text.utf8_str();
  return std::string(buffer.data(), buffer.length());
}

long IconStyle(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return wxICON_INFORMATION;
    case MessageIcon::kExclamation:
      return wxICON_EXCLAMATION;
    case MessageIcon::kError:
      return wxICON_ERROR;
    case MessageIcon::kQuestion:
      return wxICON_QUESTION;
    case MessageIcon::kNone:
      break;
  }
  return wxICON_NONE;
}

// Whether the top-level window has a control that receives its keys (also
// while another window is active).
bool HasFocusedControl(wxWindow* top) {
#ifdef __WXGTK3__
  GtkWidget* widget = top->GetHandle();
  return widget == nullptr || gtk_window_get_focus(GTK_WINDOW(widget)) != nullptr;
#else
  return wxWindow::FindFocus() != nullptr;
#endif
}

// How long the dialog waits for its first paint before it finishes its start-up anyway.
constexpr int kStartUpFallbackMs = 500;

constexpr long kDialogStyle = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxDIALOG_NO_PARENT;

}  // namespace

CpelmarDlg::CpelmarDlg(std::filesystem::path readme, std::string layout_log, std::string message_log)
    : wxDialog(nullptr, wxID_ANY, Wx(kDialogCaption), wxDefaultPosition, wxDefaultSize, kDialogStyle),
      logic_(*this, std::move(readme)),
      layout_log_(std::move(layout_log)),
      message_log_(std::move(message_log)) {
  SetFont(wxFontInfo(kDialogFontPoints).Family(wxFONTFAMILY_SWISS));
  SetClientSize(ConvertDialogToPixels(wxSize(kDialogWidthDu, kDialogHeightDu)));
  CreateControls();

  Bind(wxEVT_BUTTON, &CpelmarDlg::OnButton, this);
  Bind(wxEVT_CHOICE, &CpelmarDlg::OnChoice, this);
  Bind(wxEVT_HYPERLINK, &CpelmarDlg::OnLinkClicked, this);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Esc ends the dialog, and with it the program.
    if (event.GetKeyCode() == WXK_ESCAPE) {
      Close();
      return;
    }
    // Enter connects from every edit (the toolkit gives it to the default
    // button) and from the editor (OnEditorKey); a focused button, link or
    // list takes it for itself, as Space.
    event.Skip();
  });

  Bind(wxEVT_PAINT, &CpelmarDlg::OnFirstPaint, this);
  // In case no paint comes soon (a window that is not exposed).
  startup_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { FinishStartUp(); });
  startup_timer_.StartOnce(kStartUpFallbackMs);

  logic_.OnInitDialog();
  Centre();
}

void CpelmarDlg::OnFirstPaint(wxPaintEvent& event) {
  event.Skip();
  Unbind(wxEVT_PAINT, &CpelmarDlg::OnFirstPaint, this);
  CallAfter([this] { FinishStartUp(); });
}

void CpelmarDlg::FinishStartUp() {
  if (started_) return;
  started_ = true;
  startup_timer_.Stop();
  for (auto& [id, list] : pending_lists_) {
    auto* choice = dynamic_cast<wxChoice*>(FindWindow(id));
    if (choice == nullptr) continue;
    wxArrayString items;
    items.reserve(list.items.size());
    for (const std::string& item : list.items) items.push_back(Wx(item));
    choice->Set(items);
    choice->SetSelection(list.selection);
  }
  pending_lists_.clear();
  SetIcons(AppIconBundle());
  if (!layout_log_.empty()) WriteLayoutLog();
}

CpelmarDlg::~CpelmarDlg() { logic_.EndUpgrade(); }

void CpelmarDlg::CreateControls() {
  for (const ControlRow& c : ControlTable()) {
    const wxPoint pos = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.width, c.height));
    const wxString caption = Wx(c.caption);
    switch (c.kind) {
      case ControlKind::kDefaultButton:
        (new wxButton(this, c.id, caption, pos, size))->SetDefault();
        break;
      case ControlKind::kButton: {
        auto* button = new wxButton(this, c.id, caption, pos, size);
        // Said by the table: measuring every caption here costs start-up time.
        if ((c.traits & kTwoLines) != 0) WrapButtonCaption(button);
        break;
      }
      case ControlKind::kLabel:
        new wxStaticText(this, wxID_ANY, caption, pos, size, wxST_NO_AUTORESIZE);
        break;
      case ControlKind::kGroupBox:
        new wxStaticBox(this, wxID_ANY, caption, pos, size);
        break;
      case ControlKind::kEdit: {
        const long style = (c.traits & kMultiLine) != 0 ? wxTE_MULTILINE | wxVSCROLL | wxTE_WORDWRAP | wxBORDER_SUNKEN : 0;
        auto* edit = new wxTextCtrl(this, c.id, caption, pos, size, style);
        edit_traits_[c.id] = c.traits;
        if ((c.traits & (kUpperCase | kDigitsOnly | kNameLimit)) != 0) {
          edit->Bind(wxEVT_TEXT, &CpelmarDlg::OnEditText, this);
        }
        if ((c.traits & kMultiLine) != 0) edit->Bind(wxEVT_KEY_DOWN, &CpelmarDlg::OnEditorKey, this);
        break;
      }
      case ControlKind::kChoice:
        // The lists are filled in the order shown; no toolkit sorting.
        // The table's height is the open list's; closed it is one row.
        new wxChoice(this, c.id, pos, ConvertDialogToPixels(wxSize(c.width, kClosedChoiceHeightDu)));
        break;
      case ControlKind::kLink:
        new wxGenericHyperlinkCtrl(this, c.id, caption, wxString(), pos, size, wxHL_ALIGN_LEFT | wxNO_BORDER);
        break;
    }
  }
}

wxTextCtrl* CpelmarDlg::Edit(ControlId id) const { return dynamic_cast<wxTextCtrl*>(FindWindow(id)); }

std::string CpelmarDlg::Text(ControlId id) const {
  const wxWindow* window = FindWindow(id);
  if (window == nullptr) return {};
  if (const auto* edit = dynamic_cast<const wxTextCtrl*>(window)) return Utf8(edit->GetValue());
  return Utf8(window->GetLabel());
}

void CpelmarDlg::SetText(ControlId id, std::string_view text) {
  if (id == kIdScriptName) accepted_name_ = std::string(text);
  if (wxTextCtrl* edit = Edit(id)) {
    edit->ChangeValue(Wx(text));
  } else if (wxWindow* window = FindWindow(id)) {
    window->SetLabel(Wx(text));
  }
}

void CpelmarDlg::AppendItem(ControlId id, std::string_view item) {
  auto* choice = dynamic_cast<wxChoice*>(FindWindow(id));
  if (choice == nullptr) return;
  if (!started_) {
    pending_lists_[id].items.emplace_back(item);
    return;
  }
  choice->Append(Wx(item));
}

int CpelmarDlg::Selection(ControlId id) const {
  if (auto pending = pending_lists_.find(id); pending != pending_lists_.end()) return pending->second.selection;
  const auto* choice = dynamic_cast<const wxChoice*>(FindWindow(id));
  return choice != nullptr ? choice->GetSelection() : -1;
}

void CpelmarDlg::SetSelection(ControlId id, int index) {
  auto* choice = dynamic_cast<wxChoice*>(FindWindow(id));
  if (choice == nullptr) return;
  auto pending = pending_lists_.find(id);
  if (pending == pending_lists_.end()) {
    choice->SetSelection(index);
    return;
  }
  // Until the list is filled it holds just the entry it shows.
  PendingList& list = pending->second;
  list.selection = index;
  choice->Clear();
  if (index >= 0 && static_cast<std::size_t>(index) < list.items.size()) {
    choice->Append(Wx(list.items[static_cast<std::size_t>(index)]));
    choice->SetSelection(0);
  }
}

void CpelmarDlg::Enable(ControlId id, bool enable) {
  wxWindow* window = FindWindow(id);
  if (window == nullptr) return;
  window->Enable(enable);
  // A focused control that goes grey leaves the dialog with no focused
  // control at all, and then Esc and Enter reach nothing: the keyboard goes
  // to the first control that takes it.
  if (!enable && !HasFocusedControl(this)) SetFocus();
}

void CpelmarDlg::ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
  LogMessage(caption, text);
  wxMessageDialog box(this, Wx(text), Wx(caption), wxOK | IconStyle(icon));
  box.ShowModal();
}

bool CpelmarDlg::AskYesNo(std::string_view text, std::string_view caption) {
  wxMessageDialog box(this, Wx(text), Wx(caption), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  return box.ShowModal() == wxID_YES;
}

std::optional<std::string> CpelmarDlg::ChooseSaveFile(std::string_view filter) {
  // No replace question here: the handler asks it for the file it will
  // actually write, which may differ from the name typed.
  wxFileDialog dialog(this, wxFileSelectorPromptStr, wxString(), wxString(), Wx(filter), wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return Utf8(dialog.GetPath());
}

std::optional<std::string> CpelmarDlg::ChooseOpenFile(std::string_view filter) {
  wxFileDialog dialog(this, wxFileSelectorPromptStr, wxString(), wxString(), Wx(filter),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return Utf8(dialog.GetPath());
}

void CpelmarDlg::ScrollEditorToEnd() {
  if (wxTextCtrl* editor = Edit(kIdEditor)) {
    editor->SetInsertionPointEnd();
    editor->ShowPosition(editor->GetLastPosition());
  }
}

void CpelmarDlg::SelectEditorLine(std::size_t line) {
  wxTextCtrl* editor = Edit(kIdEditor);
  if (editor == nullptr || line == 0) return;
  // Positions count characters; lines end at '\n' in the control.
  const wxString text = editor->GetValue();
  long start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const size_t end = text.find('\n', static_cast<size_t>(start));
    if (end == wxString::npos) return;
    start = static_cast<long>(end) + 1;
  }
  const size_t end = text.find('\n', static_cast<size_t>(start));
  const long stop = end == wxString::npos ? static_cast<long>(text.length()) : static_cast<long>(end);
  editor->SetFocus();
  editor->SetSelection(start, stop);
  editor->ShowPosition(start);
}

bool CpelmarDlg::OpenAddress(std::string_view address) {
  // The handler says it in the dialog's language when this fails; the
  // toolkit's own (English) error box stays away.
  wxLogNull quiet;
  return wxLaunchDefaultBrowser(Wx(address));
}

void CpelmarDlg::CallOnGuiThread(std::function<void()> call) { CallAfter(std::move(call)); }

void CpelmarDlg::ShowProgress(std::string_view caption, std::string_view text, std::function<void()> on_cancel) {
  CloseProgress();
  progress_ = new ProgressWindow(this, Wx(caption), Wx(text), std::move(on_cancel));
  progress_->Show();
}

void CpelmarDlg::UpdateProgress(std::string_view text, int percent, bool can_cancel) {
  if (progress_ != nullptr) progress_->Update(Wx(text), percent, can_cancel);
}

void CpelmarDlg::CloseProgress() {
  if (progress_ == nullptr) return;
  progress_->Destroy();
  progress_ = nullptr;
  // The keyboard comes back to the dialog (Esc, Enter), not to a window that is gone.
  Raise();
  SetFocus();
}

void CpelmarDlg::OnButton(wxCommandEvent& event) {
  const auto id = static_cast<ControlId>(event.GetId());
  if (FindControl(id) == nullptr) {
    event.Skip();  // not one of ours (the dialog's own cancel on close)
    return;
  }
  logic_.OnCommand(id);
}

void CpelmarDlg::OnChoice(wxCommandEvent& event) { logic_.OnSelectionChange(static_cast<ControlId>(event.GetId())); }

void CpelmarDlg::OnLinkClicked(wxHyperlinkEvent& event) { logic_.OnLink(static_cast<ControlId>(event.GetId())); }

void CpelmarDlg::OnEditText(wxCommandEvent& event) {
  const auto id = static_cast<ControlId>(event.GetId());
  wxTextCtrl* edit = Edit(id);
  if (edit == nullptr) return;
  const unsigned traits = edit_traits_[id];
  const std::string text = Utf8(edit->GetValue());
  if ((traits & kNameLimit) != 0) {
    if (Cp936Length(text) <= kScriptNameMaxBytes) {
      accepted_name_ = text;
      return;
    }
    // Refused: the edit goes back to its last text that fitted, then says why.
    edit->ChangeValue(Wx(accepted_name_));
    edit->SetInsertionPointEnd();
    CallAfter([this, text] { logic_.AcceptScriptName(text); });
    return;
  }
  const std::string kept = (traits & kDigitsOnly) != 0 ? KeepDigits(text) : UpperCaseLetters(text);
  if (kept == text) return;
  const long removed = static_cast<long>(edit->GetValue().length()) - static_cast<long>(Wx(kept).length());
  const long caret = std::max(0L, edit->GetInsertionPoint() - removed);
  edit->ChangeValue(Wx(kept));
  edit->SetInsertionPoint(caret);
}

void CpelmarDlg::OnEditorKey(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER) {
    event.Skip();
    return;
  }
  // Enter belongs to the dialog (it connects); Ctrl+Enter starts a new line.
  if (event.ControlDown()) {
    if (wxTextCtrl* editor = Edit(kIdEditor)) editor->WriteText("\n");
    return;
  }
  logic_.OnEditorEnter();
}

void CpelmarDlg::LogMessage(std::string_view caption, std::string_view text) {
  if (message_log_.empty()) return;
  FILE* file = std::fopen(message_log_.c_str(), "a");
  if (file == nullptr) return;
  // One line per message: the caption, a tab, the text with its line ends written as \r and \n.
  std::string line(caption);
  line += '\t';
  for (char c : text) {
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

void CpelmarDlg::WriteLayoutLog() {
  FILE* file = std::fopen(layout_log_.c_str(), "w");
  if (file == nullptr) return;
  const wxSize client = GetClientSize();
  std::fprintf(file, "client %d %d\n", client.x, client.y);
  for (const ControlRow& c : ControlTable()) {
    const wxWindow* window = c.id == kIdNone ? nullptr : FindWindow(c.id);
    if (window == nullptr) continue;
    const wxRect r = window->GetRect();
    std::fprintf(file, "%d %d %d %d %d\n", static_cast<int>(c.id), r.x, r.y, r.width, r.height);
  }
  std::fclose(file);
}

}  // namespace pelmar::host
