#include "host/dialog_lists.h"

namespace pelmar::host {

const std::array<std::string_view, kButtonCombinationCount>& ButtonCombinations() {
  // The number before the point is the button mask (left 1, right 2, middle 4,
  // side 1 8, side 2 16); masks 28 to 30 have no entry.
  static constexpr std::array<std::string_view, kButtonCombinationCount> kList{
      "1.左键按下",
      "2.右键按下",
      "3.左+右键按下",
      "4.中键按下",
      "5.中+左键按下",
      "6.中键+右键按下",
      "7.左+中+右键按下",
      "8.侧键1按下",
      "9.侧键1+左键按下",
      "10.侧键1+右键按下",
      "11.侧键1+右+左键按下",
      "12.侧键1+中键按下",
      "13.侧键1+中+左键按下",
      "14.侧键1+右+中键按下",
      "15.侧键1+右+左+中键按下",
      "16.侧键2按下",
      "17.侧键2+左键按下",
      "18.侧键2+右键按下",
      "19.侧键2+左+右键按下",
      "20.侧键2+中键按下",
      "21.侧键2+中+左键按下",
      "22.侧键2+中+右键按下",
      "23.侧键2+中+左+右键按下",
      "24.侧键2+侧键1按下",
      "25.侧键2+侧键1+左键按下",
      "26.侧键2+侧键1+右键按下",
      "27.侧键2+侧键1+左+右键按下",
      "31.侧键2+侧键1+中+右+左键按下",
      "",
      "",
      "",
      "",
  };
  return kList;
}

const std::array<std::string_view, 5>& GroupNames() {
  static constexpr std::array<std::string_view, 5> kList{"第1组", "第2组", "第3组", "第4组", "第5组"};
  return kList;
}

const std::array<std::string_view, 2>& AfterRunNames() {
  static constexpr std::array<std::string_view, 2> kList{"1.暂停等待触发条件结束", "2.循环执行当前脚本"};
  return kList;
}

const std::array<std::string_view, 6>& ReportRateNames() {
  static constexpr std::array<std::string_view, 6> kList{"默认跟随", "125Hz", "200Hz", "250Hz", "500Hz", "1000Hz"};
  return kList;
}

std::string CombinationLabel(std::uint32_t stored) {
  const auto& names = ButtonCombinations();
  if (stored == 0) return "(none)";
  if (stored > names.size()) return "(" + std::to_string(stored) + ", not in the list)";
  if (names[stored - 1].empty()) return "(empty entry " + std::to_string(stored - 1) + ")";
  return std::string(names[stored - 1]);
}

std::string SwitchCombosLabel(std::uint32_t switch_combos) {
  constexpr unsigned kBits = 8;
  constexpr std::uint32_t kMask = 0xFF;
  return "previous " + CombinationLabel(switch_combos & kMask) + ", next " +
         CombinationLabel((switch_combos >> kBits) & kMask) + ", pause/run " +
         CombinationLabel((switch_combos >> (2 * kBits)) & kMask);
}

std::string AfterRunLabel(std::uint32_t stored) {
  const auto& names = AfterRunNames();
  return stored < names.size() ? std::string(names[stored]) : "(" + std::to_string(stored) + ")";
}

}  // namespace pelmar::host
