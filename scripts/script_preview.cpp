/*
 * Turns compiled script words into a timeline of what the box does. PreviewScript decodes each
 * word, maps its opcode through a table to an action and its operands, and keeps a running
 * earliest and latest start time that only waits advance. PreviewText and PreviewJson render the
 * same steps, as an aligned table and as a JSON list closed by a total object. A word that does
 * not decode stays kUnknown and is shown by its hex value.
 */
#include "scripts/script_preview.h"

#include <algorithm>
#include <cstdio>

#include "platform/hid_usage_names.h"
#include "scripts/script_decompiler.h"

namespace pelmar {

namespace {

struct OpcodeAction {
  std::uint8_t opcode;
  PreviewAction action;   // kButtonDown for the buttons (up when the state is 0)
  const char* button;
};

// Each opcode maps to one action; the five buttons share kButtonDown and differ only in the name
// they carry.
constexpr OpcodeAction kActions[] = {
    {0x03, PreviewAction::kKeyPress, nullptr},  {0x01, PreviewAction::kKeyDown, nullptr},
    {0x02, PreviewAction::kKeyUp, nullptr},     {0x10, PreviewAction::kMove, nullptr},
    {0x11, PreviewAction::kButtonDown, "left"}, {0x12, PreviewAction::kButtonDown, "middle"},
    {0x13, PreviewAction::kButtonDown, "right"}, {0x14, PreviewAction::kButtonDown, "side 1"},
    {0x15, PreviewAction::kButtonDown, "side 2"}, {0x16, PreviewAction::kWheel, nullptr},
    {0xDE, PreviewAction::kWait, nullptr},
};

std::string TimeRange(std::uint64_t earliest, std::uint64_t latest) {
  // Equal bounds print as one number, others as a span: 100 and 250 give "100-250".
  return earliest == latest ? std::to_string(earliest) : std::to_string(earliest) + "-" + std::to_string(latest);
}

std::string WordHex(ScriptWord word) {
  char text[16];
  // "0x%08X" prints exactly 10 characters, which fits the 16-byte buffer.
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

std::string Describe(const PreviewStep& s) {
  switch (s.action) {
    case PreviewAction::kKeyPress:
      return "key press " + KeyUsageName(s.key) + " (down and up)";
    case PreviewAction::kKeyDown:
      return "key down " + KeyUsageName(s.key);
    case PreviewAction::kKeyUp:
      return "key up " + KeyUsageName(s.key);
    case PreviewAction::kButtonDown:
      return s.button + " button down";
    case PreviewAction::kButtonUp:
      return s.button + " button up";
    case PreviewAction::kMove:
      return "move " + std::to_string(s.x) + ", " + std::to_string(s.y);
    case PreviewAction::kWheel:
      return "wheel " + std::to_string(s.x);
    case PreviewAction::kWait:
      // The bounds print in the order written, so a pair written high first reads "500-100".
      return "wait " + std::to_string(s.wait_first) + "-" + std::to_string(s.wait_second) + " ms";
    case PreviewAction::kUnknown:
      break;
  }
  // kUnknown leaves the switch and falls through to this hex form.
  return "word " + WordHex(s.word) + " that no script line gives";
}

const char* ActionName(PreviewAction action) {
  switch (action) {
    case PreviewAction::kKeyPress: return "key press";
    case PreviewAction::kKeyDown: return "key down";
    case PreviewAction::kKeyUp: return "key up";
    case PreviewAction::kButtonDown: return "button down";
    case PreviewAction::kButtonUp: return "button up";
    case PreviewAction::kMove: return "move";
    case PreviewAction::kWheel: return "wheel";
    case PreviewAction::kWait: return "wait";
    case PreviewAction::kUnknown: break;
  }
  return "unknown";
}

// A JSON string; key names hold only printable ASCII, quotes and backslashes among it.
std::string Quoted(const std::string& text) {
  // Only quotes and backslashes are escaped; the texts passed here are key, button and action
  // names and hex words.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ScriptPreview PreviewScript(std::span<const ScriptWord> words) {
  ScriptPreview preview;
  std::uint64_t earliest = 0, latest = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    PreviewStep step;
    step.line = i + 1;
    step.word = words[i];
    // A step starts once every earlier wait is over, so a wait's own time shows on the step after
    // it.
    step.earliest_ms = earliest;
    step.latest_ms = latest;
    if (const std::optional<DecodedWord> decoded = DecodeWord(words[i])) {
      const auto* found = std::find_if(std::begin(kActions), std::end(kActions), [&](const OpcodeAction& a) {
        return a.opcode == decoded->command->opcode;
      });
      step.action = found->action;
      switch (step.action) {
        case PreviewAction::kKeyPress:
        case PreviewAction::kKeyDown:
        case PreviewAction::kKeyUp:
          step.key = static_cast<std::uint8_t>(decoded->first);
          break;
        case PreviewAction::kButtonDown:
          step.button = found->button;
          // For buttons, a state of 0 means release, so the step becomes kButtonUp and keeps the
          // button's name.
          if (decoded->first == 0) step.action = PreviewAction::kButtonUp;
          break;
        case PreviewAction::kMove:
          step.x = decoded->first;
          step.y = decoded->second;
          break;
        case PreviewAction::kWheel:
          step.x = decoded->first;
          break;
        case PreviewAction::kWait: {
          step.wait_first = static_cast<std::uint32_t>(decoded->first);
          step.wait_second = static_cast<std::uint32_t>(decoded->second);
          // The bounds as the box gets them; a pair written high first still
          // spans the same range.
          earliest += std::min(step.wait_first, step.wait_second);
          // For example, "delay(300,100)" at 0 ms moves the next step to 100-300 ms.
          latest += std::max(step.wait_first, step.wait_second);
          break;
        }
        case PreviewAction::kButtonUp:
        case PreviewAction::kUnknown:
          break;
      }
    }
    preview.steps.push_back(std::move(step));
  }
  preview.total_earliest_ms = earliest;
  preview.total_latest_ms = latest;
  return preview;
}

std::string PreviewText(const ScriptPreview& preview) {
  // The time column is at least as wide as its heading and widens to the longest range in the
  // preview.
  std::size_t time_width = std::string("time (ms)").size();
  for (const PreviewStep& s : preview.steps) time_width = std::max(time_width, TimeRange(s.earliest_ms, s.latest_ms).size());
  char row[96];
  std::snprintf(row, sizeof row, "%6s  %*s  %s\n", "line", static_cast<int>(time_width), "time (ms)", "what the box does");
  std::string text = row;
  for (const PreviewStep& s : preview.steps) {
    std::snprintf(row, sizeof row, "%6zu  %*s  ", s.line, static_cast<int>(time_width),
                  TimeRange(s.earliest_ms, s.latest_ms).c_str());
    // Each row is the padded line and time columns from snprintf, followed by the description.
    text += row + Describe(s) + "\n";
  }
  text += "total " + TimeRange(preview.total_earliest_ms, preview.total_latest_ms) + " ms\n";
  return text;
}

std::string PreviewJson(const ScriptPreview& preview) {
  std::string json = "[\n";
  for (const PreviewStep& s : preview.steps) {
    // Every step object ends in "},\n", and the end object closes the list, so no trailing comma
    // is left before "]".
    json += "  {\"line\": " + std::to_string(s.line) + ", \"earliest_ms\": " + std::to_string(s.earliest_ms) +
            ", \"latest_ms\": " + std::to_string(s.latest_ms) + ", \"action\": " + Quoted(ActionName(s.action));
    switch (s.action) {
      case PreviewAction::kKeyPress:
      case PreviewAction::kKeyDown:
      case PreviewAction::kKeyUp:
        // Key steps give both the readable name and the numeric HID usage.
        json += ", \"key\": " + Quoted(KeyUsageName(s.key)) + ", \"usage\": " + std::to_string(s.key);
        break;
      case PreviewAction::kButtonDown:
      case PreviewAction::kButtonUp:
        json += ", \"button\": " + Quoted(s.button);
        break;
      case PreviewAction::kMove:
        json += ", \"x\": " + std::to_string(s.x) + ", \"y\": " + std::to_string(s.y);
        break;
      case PreviewAction::kWheel:
        json += ", \"delta\": " + std::to_string(s.x);
        break;
      case PreviewAction::kWait:
        json += ", \"min_ms\": " + std::to_string(s.wait_first) + ", \"max_ms\": " + std::to_string(s.wait_second);
        break;
      case PreviewAction::kUnknown:
        // A word that did not decode is kept as its hex text, so the output still covers every
        // word.
        json += ", \"word\": " + Quoted(WordHex(s.word));
        break;
    }
    json += "},\n";
  }
  // The closing object carries the total range, which is the start time of a step that would come
  // after the last one.
  json += "  {\"action\": \"end\", \"earliest_ms\": " + std::to_string(preview.total_earliest_ms) +
          ", \"latest_ms\": " + std::to_string(preview.total_latest_ms) + "}\n]\n";
  return json;
}

}  // namespace pelmar
