// What the dialog's handlers need from the window: control texts and
// selections, enable state, message boxes, file dialogs, the editor's
// scrolling and selection, the upgrade's progress window. CpelmarDlg implements it over the toolkit; tests
// implement it with a recording fake. All texts are UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/control_ids.h"

namespace pelmar::host {

enum class MessageIcon { kNone, kInformation, kExclamation, kError, kQuestion };

class DialogView {
 public:
  virtual ~DialogView() = default;

  // The text of an edit (the editor's with "\n" line ends) or a button.
  virtual std::string Text(ControlId id) const = 0;
  virtual void SetText(ControlId id, std::string_view text) = 0;

  // Drop-down lists: append an entry; the selected index (-1 for none).
  virtual void AppendItem(ControlId id, std::string_view item) = 0;
  virtual int Selection(ControlId id) const = 0;
  virtual void SetSelection(ControlId id, int index) = 0;

  virtual void Enable(ControlId id, bool enable) = 0;

  // A modal message box with an OK button.
  virtual void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) = 0;
  // A modal question with Yes and No; true for Yes.
  virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;

  // The save and open dialogs with a file-type filter in the toolkit's
  // "description|pattern|description|pattern" form. The chosen path, or
  // nothing when the user cancels. The save dialog asks no replace question.
  virtual std::optional<std::string> ChooseSaveFile(std::string_view filter) = 0;
  virtual std::optional<std::string> ChooseOpenFile(std::string_view filter) = 0;

  // Scrolls the editor so that the end of its text is in view.
  virtual void ScrollEditorToEnd() = 0;
  // Selects the editor's 1-based line `line` (without its line end) and shows it.
  virtual void SelectEditorLine(std::size_t line) = 0;

  // Hands an address to the desktop's default handler; false when that failed.
  virtual bool OpenAddress(std::string_view address) = 0;

  // Runs `call` on the GUI thread soon; safe to call from any thread.
  virtual void CallOnGuiThread(std::function<void()> call) = 0;

  // A small modeless progress window (the dialog stays usable) with a text,
  // a bar and a Cancel button; Cancel (or the window's close box) calls
  // `on_cancel` on the GUI thread. Replaces a progress window already shown.
  virtual void ShowProgress(std::string_view caption, std::string_view text, std::function<void()> on_cancel) = 0;
  // New text and bar: `percent` 0..100, or -1 while the end is unknown (the
  // bar pulses); `can_cancel` false greys Cancel out. Nothing without a window.
  virtual void UpdateProgress(std::string_view text, int percent, bool can_cancel) = 0;
  // Closes the progress window, if one is shown.
  virtual void CloseProgress() = 0;
};

}  // namespace pelmar::host
