// What the virtual box's window shows, as texts made from the box's state
// (no GUI toolkit here, so tests read them directly).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/virtual_box/virtual_box.h"

namespace pelmar::host {

struct StoreGroupRow {
  std::string group;      // "1" to "5"
  std::string name;       // UTF-8, or "not in use"
  std::string trigger;    // the combination's list text
  std::string after_run;  // the after-run list text
  std::string size;       // "32 words (128 bytes)"
};

struct VirtualBoxTexts {
  std::string lcd;      // "text 'zandor' (mode FF)", "picture", "blank"
  std::string keys;     // keys held now by name ("Left Shift + A"), or "none"
  std::string buttons;  // buttons held now ("left + right"), or "none"
  std::string move;     // the last move ("10, -3"), or "none"
  std::string wheel;    // the last wheel turn ("-1"), or "none"
  std::string store;      // "128 of 65536 bytes used"
  std::string switching;  // the whole box's switching combinations: "previous ..., next ..., pause/run ..."
  std::array<StoreGroupRow, 5> groups;
  std::vector<std::string> log;  // the last `log_lines` lines of the box's activity, oldest first
};

VirtualBoxTexts DescribeVirtualBox(const sim::VirtualBox& box, std::size_t log_lines);

}  // namespace pelmar::host
