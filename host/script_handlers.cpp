// The editor's handlers: clear, the eleven "->" buttons, save and load.
// None of them talks to the box.
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/dialog_logic.h"
#include "scripts/script_file.h"
#include "scripts/script_lines.h"
#include "scripts/script_text.h"

namespace pelmar::host {

namespace {

constexpr std::string_view kEditorLineEnd = "\n";
constexpr std::string_view kSavedMessage = "保存成功";
constexpr std::string_view kReplaceCaption = "确认另存为";
constexpr std::string_view kReplaceQuestion = " 已存在。\n要替换它吗？";
constexpr std::string_view kLossyQuestion =
    "脚本中有字符不在代码页 936 中，保存后它们会变成“?”。\n仍要保存吗？";

// Each of the eleven "->" buttons has one row giving the line kind it appends and the DialogFields
// members holding its values. Pointers-to-member let a single loop serve every button.
struct AppendButton {
  ControlId id;
  ScriptLineKind kind;
  std::string DialogFields::*first;
  // The other buttons leave this null and pass an empty second value.
  std::string DialogFields::*second;  // move and delay only
};

constexpr std::array<AppendButton, 11> kAppendButtons{{
    {kIdAppendPress, ScriptLineKind::kPress, &DialogFields::press_code, nullptr},
    {kIdAppendDown, ScriptLineKind::kDown, &DialogFields::down_code, nullptr},
    {kIdAppendUp, ScriptLineKind::kUp, &DialogFields::up_code, nullptr},
    {kIdAppendMove, ScriptLineKind::kMove, &DialogFields::move_x, &DialogFields::move_y},
    {kIdAppendLeft, ScriptLineKind::kLeft, &DialogFields::left_state, nullptr},
    {kIdAppendRight, ScriptLineKind::kRight, &DialogFields::right_state, nullptr},
    {kIdAppendMiddle, ScriptLineKind::kMiddle, &DialogFields::middle_state, nullptr},
    {kIdAppendSide1, ScriptLineKind::kSide1, &DialogFields::side1_state, nullptr},
    {kIdAppendSide2, ScriptLineKind::kSide2, &DialogFields::side2_state, nullptr},
    {kIdAppendWheel, ScriptLineKind::kWheel, &DialogFields::wheel_amount, nullptr},
    {kIdAppendDelay, ScriptLineKind::kDelay, &DialogFields::delay_min, &DialogFields::delay_max},
}};

}  // namespace

void DialogLogic::OnClearEditor() { view_.SetText(kIdEditor, ""); }

// The button's row is looked up by id; an id not in the table leaves the editor unchanged.
void DialogLogic::OnAppendLine(ControlId id) {
  std::string text = view_.Text(kIdEditor);
  const DialogFields fields = ExchangeFields();
  for (const AppendButton& b : kAppendButtons) {
    if (b.id != id) continue;
    // The view points into the local `fields`, so it is only valid for the call below.
    const std::string_view second = b.second != nullptr ? std::string_view(fields.*b.second) : std::string_view();
    AppendScriptLine(text, b.kind, fields.*b.first, second, kEditorLineEnd);
    view_.SetText(kIdEditor, text);
    // Scrolling happens after SetText so that the appended line is visible.
    view_.ScrollEditorToEnd();
    return;
  }
}

void DialogLogic::OnSaveFile() {
  ExchangeFields();
  const std::string text = view_.Text(kIdEditor);
  // The lossy-characters question comes before the file chooser, so answering no ends the save
  // without asking for a name.
  if (!EditorTextFitsCodePage(text) && !view_.AskYesNo(kLossyQuestion, kProgramCaption)) return;
  const auto chosen = view_.ChooseSaveFile(kScriptFileFilter);
  if (!chosen) return;
  // The question names the file that is actually written, which may be the
  // chosen name with the extension added.
  const std::filesystem::path path = ScriptFilePath(*chosen);
  std::error_code error;
  // If the existence check itself fails, the file is treated as absent and no replace question is
  // asked.
  if (std::filesystem::exists(path, error) &&
      !view_.AskYesNo(path.string() + std::string(kReplaceQuestion), kReplaceCaption)) {
    return;
  }
  // The editor text is converted to script bytes only now, after every question has been answered
  // yes.
  const ScriptFileStatus status = WriteScriptFile(path, EditorTextToScript(text));
  if (!status.ok) {
    view_.ShowMessage(status.message, kProgramCaption, MessageIcon::kError);
    return;
  }
  view_.ShowMessage(kSavedMessage, kProgramCaption, MessageIcon::kInformation);
}

void DialogLogic::OnLoadFile() {
  const auto chosen = view_.ChooseOpenFile(kScriptFileFilter);
  if (!chosen) return;
  const ScriptFileContents contents = ReadScriptText(*chosen);
  if (!contents.status.ok) {
    // The editor keeps its text.
    view_.ShowMessage(contents.status.message, kProgramCaption, MessageIcon::kError);
    return;
  }
  // The editor is replaced only on a successful read.
  view_.SetText(kIdEditor, ScriptToEditorText(contents.script_bytes));
}

}  // namespace pelmar::host
