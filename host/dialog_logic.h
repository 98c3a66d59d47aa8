// Every handler of the main dialog, free of any GUI toolkit: it reads texts
// and selections from a DialogView, calls the box and script operations, and
// shows the results through the view. Runs on the GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "host/control_ids.h"
#include "host/dialog_view.h"
#include "scripts/script_directory.h"

namespace pelmar::host {

// The 20 controls that talk to the box, in the order EnableBoxControls switches them.
inline constexpr std::array<ControlId, 20> kBoxControls{
    kIdPress,     kIdDown,       kIdUp,        kIdMove,          kIdLeft,        kIdMiddle,    kIdRight,
    kIdSide1,     kIdSide2,      kIdWheel,     kIdLcdText,       kIdDelay,       kIdLcdPicture, kIdReadStore,
    kIdEraseStore, kIdDownload,  kIdChangeVidPid, kIdReadMouse,  kIdForceAdapt,  kIdReportRate,
};

// The most bytes (code page 936) a script name may hold (what the store
// takes of it), and the refusal, which names that number.
inline constexpr std::size_t kScriptNameMaxBytes = kScriptNameMaxText;
inline constexpr std::string_view kScriptNameTooLong = "输入的字符请不要多于 10 个。";
static_assert(kScriptNameMaxBytes == 10, "the refusal names the limit");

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
  // Ends a running upgrade (see EndUpgrade).
  ~DialogLogic();
  DialogLogic(const DialogLogic&) = delete;
  DialogLogic& operator=(const DialogLogic&) = delete;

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

  // The firmware-upgrade button (control 1074): loads the firmware file, shows
  // the instructions, then starts the upgrade worker with a progress window.
  void OnFirmwareUpgrade();
  // Cancel in the upgrade's progress window: ends the wait for the bootloader
  // quietly (a flash that has begun runs to its end).
  void OnUpgradeCancel();
  // 1 from the upgrade button's start of a worker until the worker ends (or a cancel).
  int upgrade_in_progress() const { return upgrade_in_progress_.load(); }
  // The one folder where the upgrade looks for its firmware file; empty (the
  // default) for the current folder, then the program's own (UpgradeFolders).
  void SetFirmwareDirectory(std::filesystem::path directory) { firmware_dir_ = std::move(directory); }
  // Stops the worker from reaching the view, cancels its wait and joins it
  // (a flash that has begun is waited for). For the window's destruction.
  void EndUpgrade();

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
  void UpgradeWorker(std::span<const std::uint8_t> image);
  // Runs `call` on the GUI thread unless the view is going away; any thread.
  void PostToGui(std::function<void()> call);

  DialogView& view_;
  std::filesystem::path readme_;
  int connected_ = 0;

  // The firmware upgrade: its flag (the worker's only signal to stop), its
  // thread, and the guard that keeps the worker off a view being destroyed.
  std::filesystem::path firmware_dir_;
  std::atomic<int> upgrade_in_progress_{0};
  std::thread upgrade_thread_;
  std::mutex gui_mutex_;
  bool view_open_ = true;  // guarded by gui_mutex_
};

}  // namespace pelmar::host
