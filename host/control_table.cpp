/*
 * Keeps the main dialog's controls as one constant table and looks rows up by id. The row order is
 * the tab order, so moving a row changes keyboard navigation as well as creation order.
 * ControlTable hands out a read-only view of every row, and FindControl searches it. Nothing
 * changes the table at run time. Every row with kIdNone is a label or a group box, so those rows
 * cannot be reached by id.
 */
#include "host/control_table.h"

#include <array>

namespace pelmar::host {

namespace {

using K = ControlKind;

// Places as the dialog was drawn, with a few mended so that nothing overlaps
// once drawn with GTK: the VID/PID edit shows its 8 characters (42 wide, not
// 40); the editor (149 wide, not 153) ends before the onboard-store frame;
// the download group's lists (100 wide, not 103) and button (329, 196,
// 100 x 14, not 328, 195, 104 x 15) stay inside their frame (70 high, not
// 54), and the mouse-adaptation frame below starts 3 lower (213, 71 high);
// the LCD text edit, the picture button and the adaptation value end 2
// before their frame's right edge instead of on it.

constexpr std::array kControls{
    ControlRow{kIdConnect, K::kDefaultButton, "连接盒子", 7, 7, 50, 14, kPlain},
    ControlRow{kIdNone, K::kLabel, "VID/PID:", 58, 10, 28, 8, kPlain},
    ControlRow{kIdVidPid, K::kEdit, "", 87, 8, 42, 14, kUpperCase},
    ControlRow{kIdEditor, K::kEdit, "", 131, 33, 149, 254, kMultiLine},
    ControlRow{kIdPress, K::kButton, "press", 7, 42, 50, 14, kPlain},
    ControlRow{kIdNone, K::kGroupBox, "键盘函数：", 7, 31, 122, 64, kPlain},
    ControlRow{kIdPressCode, K::kEdit, "", 58, 43, 18, 14, kDigitsOnly},
    ControlRow{kIdDown, K::kButton, "down", 7, 59, 50, 14, kPlain},
    ControlRow{kIdDownCode, K::kEdit, "", 58, 59, 18, 14, kDigitsOnly},
    ControlRow{kIdUp, K::kButton, "up", 7, 75, 50, 14, kPlain},
    ControlRow{kIdUpCode, K::kEdit, "", 58, 75, 18, 14, kDigitsOnly},
    ControlRow{kIdNone, K::kGroupBox, "鼠标函数：", 7, 133, 122, 118, kPlain},
    ControlRow{kIdMove, K::kButton, "move", 7, 146, 50, 14, kPlain},
    ControlRow{kIdMoveX, K::kEdit, "", 59, 146, 25, 14, kPlain},
    ControlRow{kIdLeft, K::kButton, "left", 7, 161, 50, 14, kPlain},
    ControlRow{kIdLeftState, K::kEdit, "", 58, 161, 18, 14, kDigitsOnly},
    ControlRow{kIdRight, K::kButton, "right", 7, 176, 50, 14, kPlain},
    ControlRow{kIdRightState, K::kEdit, "", 58, 176, 18, 14, kDigitsOnly},
    ControlRow{kIdMiddle, K::kButton, "middle", 7, 190, 50, 14, kPlain},
    ControlRow{kIdMiddleState, K::kEdit, "", 58, 190, 18, 14, kDigitsOnly},
    ControlRow{kIdNone, K::kLabel, "X", 71, 137, 8, 8, kPlain},
    ControlRow{kIdMoveY, K::kEdit, "", 85, 146, 24, 14, kPlain},
    ControlRow{kIdNone, K::kLabel, "Y", 89, 137, 8, 8, kPlain},
    ControlRow{kIdSide1, K::kButton, "side1", 7, 205, 50, 14, kPlain},
    ControlRow{kIdSide1State, K::kEdit, "", 58, 205, 18, 14, kDigitsOnly},
    ControlRow{kIdSide2, K::kButton, "side2", 7, 220, 50, 14, kPlain},
    ControlRow{kIdSide2State, K::kEdit, "", 58, 220, 18, 14, kDigitsOnly},
    ControlRow{kIdNone, K::kGroupBox, "LCD指令：", 286, 7, 146, 58, kPlain},
    ControlRow{kIdWheel, K::kButton, "wheel", 7, 234, 50, 14, kPlain},
    ControlRow{kIdWheelAmount, K::kEdit, "", 58, 234, 18, 14, kPlain},
    ControlRow{kIdHomeLink, K::kLink, "1、官网", 7, 254, 38, 10, kPlain},
    ControlRow{kIdDelay, K::kButton, "Delay", 7, 109, 45, 14, kPlain},
    ControlRow{kIdDelayMin, K::kEdit, "", 57, 111, 20, 14, kDigitsOnly},
    ControlRow{kIdDelayMax, K::kEdit, "", 85, 111, 21, 14, kDigitsOnly},
    ControlRow{kIdNone, K::kLabel, "Min        Max", 58, 102, 50, 8, kPlain},
    ControlRow{kIdLcdText, K::kButton, "LCDstr", 291, 23, 25, 17, kPlain},
    ControlRow{kIdLcdTextEdit, K::kEdit, "", 310, 42, 120, 14, kPlain},
    ControlRow{kIdLcdPicture, K::kButton, "LCD整图刷屏", 382, 22, 48, 20, kPlain},
    ControlRow{kIdNone, K::kLabel, "ms", 107, 113, 10, 8, kPlain},
    ControlRow{kIdLcdMode, K::kEdit, "", 345, 25, 24, 14, kPlain},
    ControlRow{kIdNone, K::kLabel, "mode:", 320, 27, 21, 8, kPlain},
    ControlRow{kIdEraseStore, K::kButton, "擦除板载", 375, 71, 34, 16, kPlain},
    ControlRow{kIdReadStore, K::kButton, "读取板载", 334, 70, 34, 16, kPlain},
    ControlRow{kIdTrigger, K::kChoice, "", 329, 103, 60, 114, kPlain},
    ControlRow{kIdClear, K::kButton, "清空编辑", 194, 7, 34, 16, kPlain},
    ControlRow{kIdChangeVidPid, K::kButton, "<--修改VID/PID", 130, 6, 57, 14, kPlain},
    ControlRow{kIdAppendPress, K::kButton, "->", 117, 41, 12, 14, kPlain},
    ControlRow{kIdAppendDown, K::kButton, "->", 117, 59, 12, 14, kPlain},
    ControlRow{kIdAppendUp, K::kButton, "->", 117, 76, 12, 14, kPlain},
    ControlRow{kIdAppendMove, K::kButton, "->", 115, 146, 12, 14, kPlain},
    ControlRow{kIdAppendLeft, K::kButton, "->", 115, 160, 12, 14, kPlain},
    ControlRow{kIdAppendRight, K::kButton, "->", 115, 175, 12, 14, kPlain},
    ControlRow{kIdAppendMiddle, K::kButton, "->", 115, 191, 12, 14, kPlain},
    ControlRow{kIdAppendSide1, K::kButton, "->", 115, 206, 12, 14, kPlain},
    ControlRow{kIdAppendSide2, K::kButton, "->", 115, 220, 12, 14, kPlain},
    ControlRow{kIdAppendWheel, K::kButton, "->", 115, 235, 12, 14, kPlain},
    ControlRow{kIdAppendDelay, K::kButton, "->", 117, 110, 12, 14, kPlain},
    ControlRow{kIdPreviousCombo, K::kChoice, "", 329, 156, 100, 67, kPlain},
    ControlRow{kIdScriptName, K::kEdit, "", 329, 88, 60, 14, kNameLimit},
    ControlRow{kIdNone, K::kLabel, "脚本名称：", 286, 90, 35, 8, kPlain},
    ControlRow{kIdNone, K::kLabel, "上一个脚本：", 287, 159, 42, 8, kPlain},
    ControlRow{kIdNone, K::kLabel, "触发条件：", 286, 104, 35, 8, kPlain},
    ControlRow{kIdGroup, K::kChoice, "", 393, 88, 38, 48, kPlain},
    ControlRow{kIdNone, K::kGroupBox, "随机延迟：", 7, 96, 122, 35, kPlain},
    ControlRow{kIdNone, K::kLabel, "执行完毕后：", 285, 118, 42, 8, kPlain},
    ControlRow{kIdAfterRun, K::kChoice, "", 329, 116, 90, 67, kSorted},
    ControlRow{kIdReadMouse, K::kButton, "外接鼠标参数", 286, 241, 49, 20, kPlain},
    ControlRow{kIdForceAdapt, K::kButton, "强制适配", 337, 241, 49, 20, kPlain},
    ControlRow{kIdMouseParams, K::kEdit, "", 286, 225, 102, 14, kPlain},
    ControlRow{kIdAdaptValue, K::kEdit, "", 388, 244, 42, 14, kDigitsOnly},
    ControlRow{kIdNone, K::kGroupBox, "板载脚本编辑：", 281, 67, 151, 66, kPlain},
    ControlRow{kIdNone, K::kGroupBox, "鼠标适配：", 283, 213, 149, 71, kPlain},
    ControlRow{kIdNone, K::kLabel, "下一个脚本：", 286, 173, 42, 8, kPlain},
    ControlRow{kIdNextCombo, K::kChoice, "", 329, 169, 100, 67, kPlain},
    ControlRow{kIdNone, K::kLabel, "暂停/运行：", 286, 185, 38, 8, kPlain},
    ControlRow{kIdPauseCombo, K::kChoice, "", 329, 182, 100, 67, kPlain},
    ControlRow{kIdDownload, K::kButton, "下载脚本", 329, 196, 100, 14, kPlain},
    ControlRow{kIdNone, K::kGroupBox, "脚本下载：", 283, 142, 149, 70, kPlain},
    ControlRow{kIdSaveFile, K::kButton, "保存脚本文件.zandor", 130, 288, 61, 22, kTwoLines},
    ControlRow{kIdLoadFile, K::kButton, "加载脚本文件.zandor", 198, 288, 57, 22, kTwoLines},
    ControlRow{kIdReportRate, K::kChoice, "", 345, 264, 48, 80, kSorted},
    ControlRow{kIdNone, K::kLabel, "强制鼠标回报率：", 289, 266, 56, 8, kPlain},
    ControlRow{kIdUpgrade, K::kButton, "固件升级", 381, 287, 50, 21, kPlain},
    ControlRow{kIdWiringLink, K::kLink, "2、接线教程", 77, 254, 48, 14, kPlain},
    ControlRow{kIdReportRateLink, K::kLink, "3、如何修改回报率", 7, 270, 79, 14, kPlain},
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid for the whole run and
// callers may keep it.
std::span<const ControlRow> ControlTable() { return kControls; }

// Rows are sorted by tab order, not by id, so each call scans linearly from the first row.
const ControlRow* FindControl(ControlId id) {
  // Many label and frame rows share kIdNone. Without this check, FindControl(kIdNone) would return
  // the first of them, the "VID/PID:" label, instead of null.
  if (id == kIdNone) return nullptr;
  for (const ControlRow& c : kControls) {
    // The first match wins, so a duplicated id would only ever reach its earliest row in tab
    // order. For example, FindControl(kIdDownload) returns the row at 329, 196, sized 100 x 14.
    if (c.id == id) return &c;
  }
  // An id absent from the table also yields null, so callers must check the result before using
  // it.
  return nullptr;
}

}  // namespace pelmar::host
