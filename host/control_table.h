// The main dialog's controls in tab order: kind, caption, position and size
// in dialog units, and the few style traits the toolkit side must honour.
// The toolkit side creates the dialog from this table alone.
#pragma once

#include <span>
#include <string_view>

#include "host/control_ids.h"

namespace pelmar::host {

// The client area in dialog units.
inline constexpr int kDialogWidthDu = 439;
inline constexpr int kDialogHeightDu = 325;
inline constexpr int kDialogFontPoints = 9;
// A closed drop-down list's height: the lists stacked in the table are 13
// apart, so 12 keeps them from touching.
inline constexpr int kClosedChoiceHeightDu = 12;
inline constexpr std::string_view kDialogCaption =
    "zandor VerA(20251023 请确保你的固件版本号大于此版本再使用本软件)";

enum class ControlKind { kDefaultButton, kButton, kLabel, kGroupBox, kEdit, kChoice, kLink };

// Style traits (bit flags).
enum ControlTrait : unsigned {
  kPlain = 0,
  kUpperCase = 1u << 0,   // edit: typed letters become capitals
  kDigitsOnly = 1u << 1,  // edit: only decimal digits get in, typed or pasted
  kMultiLine = 1u << 2,   // edit: the script editor (vertical scroll bar, Enter goes to the dialog)
  kSorted = 1u << 3,      // choice: sorted; its texts are already in order
  kNameLimit = 1u << 4,   // edit: the script name, limited in code page 936 bytes
  kTwoLines = 1u << 5,    // button: its caption is wider than the button and wraps onto two lines
};

struct ControlRow {
  ControlId id;
  ControlKind kind;
  std::string_view caption;
  int x, y, width, height;  // dialog units; a choice's height is its drop-down list's
  unsigned traits;
};

// Every control, in tab order.
std::span<const ControlRow> ControlTable();

// The table row of a control id; null for an id not in the table.
const ControlRow* FindControl(ControlId id);

}  // namespace pelmar::host
