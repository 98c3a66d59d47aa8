// Every handler of the main dialog, free of any GUI toolkit: it reads texts
// and selections from a DialogView, calls the box and script operations, and
// shows the results through the view. Runs on the GUI thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/control_ids.h"
#include "host/dialog_view.h"

namespace pelmar::host {

// The 20 controls that talk to the box, in the order EnableBoxControls switches them.
inline constexpr std::array<ControlId, 20> kBoxControls{
    kIdPress,     kIdDown,       kIdUp,        kIdMove,          kIdLeft,        kIdMiddle,    kIdRight,
    kIdSide1,     kIdSide2,      kIdWheel,     kIdLcdText,       kIdDelay,       kIdLcdPicture, kIdReadStore,
    kIdEraseStore, kIdDownload,  kIdChangeVidPid, kIdReadMouse,  kIdForceAdapt,  kIdReportRate,
};

// The most bytes (code page 936) a script name may hold, and the refusal.
inline constexpr std::size_t kScriptNameMaxBytes = 10;
inline constexpr std::string_view kScriptNameTooLong = "输入的字符请不要多于 10 个。";

// The script file filter of the save and open dialogs.
inline constexpr std::string_view kScriptFileFilter = "zandor专用脚本文件 (*.zandor)|*.zandor|All Files (*.*)|*.*";

// The caption of messages that name none of their own.
inline constexpr std::string_view kProgramCaption = "pelmar";

// The fifteen text fields that a handler copies from its edits first.
struct DialogFields {
  std::string vid_pid, press_code, move_x, move_y, down_code, up_code, left_state, right_state, middle_state,
      side1_state, side2_state, wheel_amount, delay_min, delay_max, script_name;
};

class DialogLogic {
 public:
  // `readme` is the README.md that the links open (empty when none was found).
  DialogLogic(DialogView& view, std::filesystem::path readme);

  // Fills the controls with their initial texts, lists and selections and
  // disables the box controls.
  void OnInitDialog();

  // A button click by control id (1030 "Delay" does nothing).
  void OnCommand(ControlId id);
  // A new selection in a drop-down list (only the report rate acts on it).
  void OnSelectionChange(ControlId id);
  // Enter pressed in the script editor: the default button's action.
  void OnEditorEnter();
  // A link clicked.
  void OnLink(ControlId id);

  // Whether `name` fits the script name field; shows the refusal when not.
  bool AcceptScriptName(std::string_view name);

  // Enables or disables the 20 box controls (does not change connected()).
  void EnableBoxControls(bool enable);

  // 1 after a successful connect, 0 before and after a failed one.
  int connected() const { return connected_; }

  // The firmware-upgrade button (control 1074).
  void OnFirmwareUpgrade();

  DialogView& view() { return view_; }

 private:
  DialogFields ExchangeFields();
  void OnConnect();
  void OnLiveInput(ControlId id);
  void OnLcdText();
  void OnLcdPicture();
  void OnChangeVidPid();
  void OnReadMouseParams();
  void OnForceAdaptation();
  void OnClearEditor();
  void OnAppendLine(ControlId id);
  void OnDownload();
  void OnReadStore();
  void OnEraseStore();
  void OnSaveFile();
  void OnLoadFile();

  DialogView& view_;
  std::filesystem::path readme_;
  int connected_ = 0;
};

}  // namespace pelmar::host
