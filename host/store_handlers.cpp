// The onboard store's buttons: download, read-out and erase.
#include <string>

#include "host/dialog_logic.h"
#include "platform/code_page.h"
#include "scripts/script_store.h"
#include "scripts/script_text.h"

namespace pelmar::host {

namespace {

constexpr std::string_view kReadOutNoAnswer = "盒子没有应答，无法读取板载信息";
constexpr std::string_view kEraseNoAnswer = "盒子没有应答，板载脚本可能没有擦除";

}  // namespace

void DialogLogic::OnDownload() {
  const DialogFields fields = ExchangeFields();
  const std::string script = EditorTextToScript(view_.Text(kIdEditor));
  // List positions start at 0 and groups and triggers at 1, so the first entry sends 1. No
  // selection (-1) sends 0.
  const int group = view_.Selection(kIdGroup) + 1;
  const int trigger = view_.Selection(kIdTrigger) + 1;
  // After-run is sent as the plain 0-based list position.
  const int after_run = view_.Selection(kIdAfterRun);
  const std::uint32_t switch_combos = SwitchCombosFromPositions(
      view_.Selection(kIdPreviousCombo), view_.Selection(kIdNextCombo), view_.Selection(kIdPauseCombo));
  // This stays 0 unless DownloadScript sets it, and 0 means no line is selected afterwards.
  std::size_t failing_line = 0;
  // The name is converted by Utf8ToCp936 before it is sent to the box.
  const int result = DownloadScript(Utf8ToCp936(fields.script_name), group, trigger, after_run, switch_combos,
                                    script, &failing_line);
  // Every result other than kDownloadOk gets the exclamation icon, including compile errors.
  view_.ShowMessage(DownloadResultMessage(result), kProgramCaption,
                    result == kDownloadOk ? MessageIcon::kInformation : MessageIcon::kExclamation);
  // After the message, the editor shows where the compile stopped.
  if (result == kDownloadUnreadable && failing_line > 0) view_.SelectEditorLine(failing_line);
}

void DialogLogic::OnReadStore() {
  bool answered = true;
  const std::string info = ShowStoreInfo(&answered);
  if (!answered) {
    // A read-out of zeros would replace the script in the editor for nothing.
    view_.ShowMessage(kReadOutNoAnswer, kProgramCaption, MessageIcon::kError);
    return;
  }
  view_.SetText(kIdEditor, ScriptToEditorText(info));
}

void DialogLogic::OnEraseStore() {
  // Any nonzero result from EraseStore is reported as the box not answering.
  if (EraseStore() != 0) view_.ShowMessage(kEraseNoAnswer, kProgramCaption, MessageIcon::kError);
}

}  // namespace pelmar::host
