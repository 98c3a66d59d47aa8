/*
 * Turns a HID keyboard usage code into a key name by looking it up in one of three tables: codes
 * 0x00-0xA4, codes 0xB0-0xDD, and the modifiers 0xE0-0xE7. Any other code, such as 0xA5-0xAF,
 * 0xDE-0xDF or 0xE8-0xFF, becomes "key 0x" followed by two upper-case hex digits. The
 * static_assert pins landmark entries, so a dropped or doubled name fails the build instead of
 * shifting every later name.
 */
#include "platform/hid_usage_names.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace pelmar {

namespace {

// Codes 0x00-0xA4 in order.
constexpr std::array<std::string_view, 0xA5> kMainKeys = {
    "no key", "Error Roll Over", "POST Fail", "Error Undefined",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
    "W", "X", "Y", "Z",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "Enter", "Escape", "Backspace", "Tab", "Space", "-", "=", "[", "]", "\\", "Non-US #", ";", "'", "`", ",", ".",
    "/", "Caps Lock",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Print Screen", "Scroll Lock", "Pause", "Insert", "Home", "Page Up", "Delete", "End", "Page Down",
    "Right Arrow", "Left Arrow", "Down Arrow", "Up Arrow", "Num Lock",
    "Keypad /", "Keypad *", "Keypad -", "Keypad +", "Keypad Enter", "Keypad 1", "Keypad 2", "Keypad 3", "Keypad 4",
    "Keypad 5", "Keypad 6", "Keypad 7", "Keypad 8", "Keypad 9", "Keypad 0", "Keypad .",
    "Non-US \\", "Application", "Power", "Keypad =",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "Execute", "Help", "Menu", "Select", "Stop", "Again", "Undo", "Cut", "Copy", "Paste", "Find", "Mute",
    "Volume Up", "Volume Down", "Locking Caps Lock", "Locking Num Lock", "Locking Scroll Lock", "Keypad ,",
    "Keypad = (AS/400)",
    "International 1", "International 2", "International 3", "International 4", "International 5",
    "International 6", "International 7", "International 8", "International 9",
    "Lang 1", "Lang 2", "Lang 3", "Lang 4", "Lang 5", "Lang 6", "Lang 7", "Lang 8", "Lang 9",
    "Alternate Erase", "SysReq", "Cancel", "Clear", "Prior", "Return", "Separator", "Out", "Oper", "Clear/Again",
    "CrSel", "ExSel",
};

// Codes 0xB0-0xDD: the keypad's further keys.
constexpr std::uint8_t kKeypadFirst = 0xB0;
// Indexed by the usage minus 0xB0, 46 entries: 0xB5 gives index 5, "Currency Sub-unit".
constexpr std::array<std::string_view, 0xDE - 0xB0> kKeypadKeys = {
    "Keypad 00", "Keypad 000", "Thousands Separator", "Decimal Separator", "Currency Unit", "Currency Sub-unit",
    "Keypad (", "Keypad )", "Keypad {", "Keypad }", "Keypad Tab", "Keypad Backspace", "Keypad A", "Keypad B",
    "Keypad C", "Keypad D", "Keypad E", "Keypad F", "Keypad XOR", "Keypad ^", "Keypad %", "Keypad <", "Keypad >",
    "Keypad &", "Keypad &&", "Keypad |", "Keypad ||", "Keypad :", "Keypad #", "Keypad Space", "Keypad @",
    "Keypad !", "Keypad Memory Store", "Keypad Memory Recall", "Keypad Memory Clear", "Keypad Memory Add",
    "Keypad Memory Subtract", "Keypad Memory Multiply", "Keypad Memory Divide", "Keypad +/-", "Keypad Clear",
    "Keypad Clear Entry", "Keypad Binary", "Keypad Octal", "Keypad Decimal", "Keypad Hexadecimal",
};

// Landmarks of the table, so that a missing or doubled name cannot shift the rest.
static_assert(kMainKeys[0x04] == "A" && kMainKeys[0x28] == "Enter" && kMainKeys[0x3A] == "F1" &&
              kMainKeys[0x4F] == "Right Arrow" && kMainKeys[0x68] == "F13" && kMainKeys[0x87] == "International 1" &&
              kMainKeys[0xA4] == "ExSel" && kKeypadKeys.back() == "Keypad Hexadecimal");

// Indexed by the usage minus 0xE0: 0xE5 gives index 5, "Right Shift".
constexpr std::array<std::string_view, 8> kModifierKeys = {
    "Left Control", "Left Shift", "Left Alt", "Left GUI", "Right Control", "Right Shift", "Right Alt", "Right GUI",
};

}  // namespace

std::string KeyUsageName(std::uint8_t usage) {
  // A direct index: 0x04 gives "A", 0x28 gives "Enter".
  if (usage < kMainKeys.size()) return std::string(kMainKeys[usage]);
  // The upper bound is 0xDE, one past the last keypad code.
  if (usage >= kKeypadFirst && usage < kKeypadFirst + kKeypadKeys.size()) {
    // 0xDD gives index 45, the table's last entry.
    return std::string(kKeypadKeys[usage - kKeypadFirst]);
  }
  // Checked after both tables, which end below 0xE0, so the order never changes a result.
  if (IsModifierUsage(usage)) return std::string(kModifierKeys[usage - kFirstModifierUsage]);
  char text[16];
  // 16 bytes hold the 8 characters of "key 0xNN" and the terminator; 0xA7 gives "key 0xA7".
  std::snprintf(text, sizeof text, "key 0x%02X", usage);
  return text;
}

}  // namespace pelmar
