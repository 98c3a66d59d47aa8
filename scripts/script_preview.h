// What a compiled script makes the box do, step by step: the input it
// injects and the waits it asks for, each with the time at which it starts
// as a range (a wait lasts anything between its two bounds). Only what the
// words say: the box's own time per command is not known and not added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scripts/script_compiler.h"

namespace pelmar {

enum class PreviewAction { kKeyPress, kKeyDown, kKeyUp, kButtonDown, kButtonUp, kMove, kWheel, kWait, kUnknown };

struct PreviewStep {
  std::size_t line = 0;  // 1-based; one line per word
  ScriptWord word = 0;
  PreviewAction action = PreviewAction::kUnknown;
  std::uint64_t earliest_ms = 0;  // when the step starts
  std::uint64_t latest_ms = 0;
  std::uint8_t key = 0;       // key steps: the HID usage
  std::string button;         // button steps: "left", "middle", "right", "side 1", "side 2"
  std::int32_t x = 0, y = 0;  // move; the wheel's delta is x
  std::uint32_t wait_first = 0, wait_second = 0;  // wait: the bounds as written
};

struct ScriptPreview {
  std::vector<PreviewStep> steps;
  std::uint64_t total_earliest_ms = 0;
  std::uint64_t total_latest_ms = 0;
};

ScriptPreview PreviewScript(std::span<const ScriptWord> words);

// A table: line, start time, what happens; then the total. Line ends "\n".
std::string PreviewText(const ScriptPreview& preview);

// The same as a JSON list: one object per step, then {"action": "end", ...}
// with the total.
std::string PreviewJson(const ScriptPreview& preview);

}  // namespace pelmar
