/*
 * Renders a virtual box's state as display strings: the LCD, the keys and buttons held, the last
 * nonzero move and wheel turn, store usage, one row per store group, and the tail of the activity
 * log. Each helper reads the box through its accessors and builds one field. Lists are joined with
 * " + ", and an empty list becomes "none".
 */
#include "host/virtual_box_texts.h"

#include <algorithm>

#include "host/dialog_lists.h"
#include "platform/byte_order.h"
#include "platform/code_page.h"
#include "platform/hid_usage_names.h"

namespace pelmar::host {

namespace {

using Store = sim::BoxStore;

constexpr const char* kNone = "none";
constexpr unsigned kModifierCount = 8;
constexpr std::array<const char*, 5> kButtonNames = {"left", "middle", "right", "side 1", "side 2"};
constexpr std::uint32_t kWordBytes = 4;

// The first item gets no separator, so adding "left" and then "right" gives "left + right".
void Add(std::string& text, const std::string& more) {
  if (!text.empty()) text += " + ";
  text += more;
}

std::string Or(std::string text, const char* otherwise) { return text.empty() ? otherwise : text; }

// Modifier bits 0 to 7 map to consecutive usages from kFirstModifierUsage, and are followed by the
// key slots that are nonzero.
std::string KeysHeld(const sim::KeyboardState& k) {
  std::string text;
  for (unsigned bit = 0; bit < kModifierCount; ++bit) {
    if ((k.modifiers >> bit) & 1) Add(text, KeyUsageName(static_cast<std::uint8_t>(kFirstModifierUsage + bit)));
  }
  for (std::uint8_t key : k.keys) {
    if (key != 0) Add(text, KeyUsageName(key));
  }
  return Or(text, kNone);
}

std::string ButtonsHeld(std::uint8_t buttons) {
  std::string text;
  // Bit 0 is left, 1 middle, 2 right, 3 side 1 and 4 side 2; higher bits are ignored. For example,
  // 0x05 gives "left + right".
  for (unsigned bit = 0; bit < kButtonNames.size(); ++bit) {
    if ((buttons >> bit) & 1) Add(text, kButtonNames[bit]);
  }
  return Or(text, kNone);
}

std::string Lcd(const sim::VirtualBox& box) {
  if (box.LcdShows() == sim::LcdContent::kText) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%02X", box.LcdText().mode);
    return "text '" + Cp936ToUtf8(box.LcdText().text) + "' (mode " + mode + ")";
  }
  // The LCD reads "picture" once any picture has been shown.
  return box.PicturesShown() > 0 ? "picture" : "blank";
}

StoreGroupRow Row(const Store& store, int group) {
  const auto entry = store.Entry(group);
  StoreGroupRow row;
  row.group = std::to_string(group);
  // A group whose in-use word is zero gets only its number and "not in use"; its other fields stay
  // empty.
  if (get_u32le(entry, Store::kInUseAt) == 0) {
    row.name = "not in use";
    return row;
  }
  const auto name = entry.subspan(Store::kNameAt, Store::kNameBytes);
  // The name ends at its first zero byte, or fills all kNameBytes if it has none.
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  row.name = Cp936ToUtf8(std::string(name.begin(), end));
  row.trigger = CombinationLabel(get_u32le(entry, Store::kOnOffAt));
  row.after_run = AfterRunLabel(get_u32le(entry, Store::kAfterRunAt));
  const std::uint32_t words = get_u32le(entry, Store::kLengthAt);
  // The multiplication is done in 64 bits so a large word count cannot wrap; 32 words gives "32
  // words (128 bytes)".
  row.size = std::to_string(words) + " words (" + std::to_string(std::uint64_t{words} * kWordBytes) + " bytes)";
  return row;
}

}  // namespace

VirtualBoxTexts DescribeVirtualBox(const sim::VirtualBox& box, std::size_t log_lines) {
  VirtualBoxTexts t;
  t.lcd = Lcd(box);
  t.keys = KeysHeld(box.Keyboard());
  t.buttons = ButtonsHeld(box.Mouse().buttons);
  const auto& mice = box.MouseHistory();
  // The history is searched from its newest entry backward. A history whose moves are all zero
  // gives "none", and the wheel is handled the same way.
  const auto moved = std::find_if(mice.rbegin(), mice.rend(), [](const sim::MouseState& m) { return m.x != 0 || m.y != 0; });
  t.move = moved == mice.rend() ? kNone : std::to_string(moved->x) + ", " + std::to_string(moved->y);
  const auto turned = std::find_if(mice.rbegin(), mice.rend(), [](const sim::MouseState& m) { return m.wheel != 0; });
  t.wheel = turned == mice.rend() ? kNone : std::to_string(turned->wheel);
  const Store& store = box.Store();
  t.store = std::to_string(store.Used()) + " of " + std::to_string(store.Rom()) + " bytes used";
  t.switching = SwitchCombosLabel(store.SwitchCombos());
  // Group g is stored at index g - 1.
  for (int g = 1; g <= Store::kGroupCount; ++g) t.groups[static_cast<std::size_t>(g - 1)] = Row(store, g);
  const auto& activity = box.Activity();
  // Only the last log_lines entries are kept. With 10 entries and log_lines 3, first is 7 and
  // entries 7 to 9 are kept. Fewer entries than log_lines are all kept, and a log_lines of 0 keeps
  // none.
  const std::size_t first = activity.size() > log_lines ? activity.size() - log_lines : 0;
  t.log.assign(activity.begin() + static_cast<std::ptrdiff_t>(first), activity.end());
  return t;
}

}  // namespace pelmar::host
