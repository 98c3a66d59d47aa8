/*
 * Holds trelvi's copy of the chip table and answers three questions from it: which row a series
 * number and type select, which selector names a row, and how --chip text turns into a selector.
 * Selection scans the rows in order and stops at the first that matches, either by model code
 * under the series in kModelCodeSeries or by a series-and-type range. CanonicalSelector and
 * ParseChip both depend on that lookup, and the text functions print selectors and ranges in the
 * same notation ParseChip reads.
 */
#include "chip_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "numbers.h"

namespace trelvi::cli {

namespace {

// Series numbers go up to 18, so the bits fit well within 32.
constexpr std::uint32_t Bit(unsigned series) { return 1u << series; }
// Series numbers that select a row by its model code alone.
constexpr std::uint32_t kModelCodeSeries = Bit(0) | Bit(2) | Bit(3) | Bit(6) | Bit(12);
// model_code is int16 so that -1 can never equal a uint8 type once both are promoted to int.
constexpr std::int16_t kNone = -1;
// A range from kAnyLow to kAnyHigh selects every type of its series, and AcceptedSelectorsText
// prints it as "any".
constexpr std::uint8_t kAnyLow = 0x00;
constexpr std::uint8_t kAnyHigh = 0xFF;

// One gives a range of a single type, with low equal to high.
constexpr TypeRange One(unsigned series, std::uint8_t type) { return {Bit(series), type, type}; }
constexpr TypeRange Span(std::uint32_t bits, std::uint8_t low, std::uint8_t high) { return {bits, low, high}; }

// clang-format off
constexpr CatalogChip kChips[] = {
    // name     code  type  code flash  data flash  model  other selectors
    {"T10-46",  0x10, 0x46, 0x38000, 0x7000,  0x61, {One(1, 0x46), One(1, 0x61)}},
    {"T10-42",  0x10, 0x42, 0x38000, 0x7000,  0x63, {One(1, 0x42), One(1, 0x43), One(1, 0x63)}},
    {"T10-10",  0x10, 0x10, 0x70000, 0x8000,  kNone, {One(1, 0x10)}},
    {"T10-11",  0x10, 0x11, 0x70000, 0x8000,  kNone, {One(1, 0x11)}},
    {"T10-13",  0x10, 0x13, 0x70000, 0x8000,  kNone, {One(1, 0x13)}},
    {"T10-12",  0x10, 0x12, 0x30000, 0x8000,  kNone, {One(1, 0x12)}},
    {"T10-65",  0x10, 0x65, 0x70000, 0x8000,  0x65, {One(1, 0x65)}},
    {"T10-66",  0x10, 0x66, 0x70000, 0x8000,  0x66, {One(1, 0x66)}},
    {"T10-67",  0x10, 0x67, 0x30000, 0x8000,  0x67, {One(1, 0x67)}},
    {"T10-68",  0x10, 0x68, 0x30000, 0x8000,  0x68, {One(1, 0x68)}},
    {"T10-69",  0x10, 0x69, 0x70000, 0x8000,  0x69, {One(1, 0x69)}},
    {"T11-51",  0x11, 0x51, 0x2800,  0x80,    0x51, {}},
    {"T11-52",  0x11, 0x52, 0x3800,  0x80,    0x52, {}},
    {"T11-54",  0x11, 0x54, 0x3800,  0x80,    0x54, {}},
    {"T11-55",  0x11, 0x55, 0xF000,  0x400,   0x55, {}},
    {"T11-56",  0x11, 0x56, 0xF000,  0x400,   0x56, {}},
    {"T11-57",  0x11, 0x57, 0xF000,  0x400,   0x57, {}},
    {"T11-58",  0x11, 0x58, 0xF000,  0x400,   0x58, {}},
    {"T11-59",  0x11, 0x59, 0xF000,  0x400,   0x59, {}},
    {"T12-43",  0x12, 0x43, 0x3800,  0x100,   0x43, {}},
    {"T12-44",  0x12, 0x44, 0xF000,  0x400,   0x44, {}},
    {"T12-45",  0x12, 0x45, 0xF000,  0x400,   0x45, {}},
    {"T12-46",  0x12, 0x46, 0xF000,  0x400,   0x46, {}},
    {"T12-47",  0x12, 0x47, 0xF000,  0x400,   0x47, {}},
    {"T12-48",  0x12, 0x48, 0x8000,  0x400,   0x48, {}},
    {"T12-49",  0x12, 0x49, 0xF000,  0x400,   0x49, {}},
    {"T13-70",  0x13, 0x70, 0x3C000, 0x0,     0x70, {}},
    {"T13-71",  0x13, 0x71, 0x30000, 0x8000,  0x71, {}},
    {"T13-72",  0x13, 0x72, 0x3C000, 0x0,     0x72, {}},
    {"T13-73",  0x13, 0x73, 0x70000, 0x8000,  0x73, {}},
    {"T13-77",  0x13, 0x77, 0x20000, 0x800,   0x77, {}},
    {"T13-78",  0x13, 0x78, 0x28000, 0x800,   0x78, {}},
    {"T13-79",  0x13, 0x79, 0x3E800, 0x800,   0x79, {}},
    {"T14-32",  0x14, 0x32, 0x10000, 0x0,     kNone, {Span(Bit(4), kAnyLow, kAnyHigh)}},
    {"T15-32",  0x15, 0x32, 0x10000, 0x0,     kNone, {Span(Bit(5), kAnyLow, kAnyHigh)}},
    {"T16-81",  0x16, 0x81, 0x70000, 0x8000,  0x81, {}},
    {"T16-82",  0x16, 0x82, 0x70000, 0x8000,  0x82, {}},
    {"T16-83",  0x16, 0x83, 0x70000, 0x88000, 0x83, {}},
    {"T16-84",  0x16, 0x84, 0x70000, 0x8000,  0x84, {}},
    {"T16-85",  0x16, 0x85, 0x70000, 0x8000,  0x85, {}},
    {"T17-30",  0x17, 0x30, 0x48000, 0x0,     kNone, {Span(Bit(7), 0x30, 0x3F)}},
    {"T17-50",  0x17, 0x50, 0x20000, 0x0,     kNone, {Span(Bit(7), 0x50, 0x5F)}},
    {"T17-70",  0x17, 0x70, 0x48000, 0x0,     kNone, {Span(Bit(7), 0x70, 0x7F)}},
    {"T26-70",  0x26, 0x70, 0x78000, 0x0,     kNone, {Span(Bit(16), 0x70, 0x7F)}},
    {"T18-30",  0x18, 0x30, 0x48000, 0x0,     kNone, {Span(Bit(8) | Bit(10), 0x30, 0x3F)}},
    {"T18-50",  0x18, 0x50, 0x40000, 0x0,     kNone, {Span(Bit(8), 0x50, 0x5F)}},
    {"T18-70",  0x18, 0x70, 0x48000, 0x0,     kNone, {Span(Bit(8), 0x70, 0x7F)}},
    {"T20-80",  0x20, 0x80, 0x20000, 0x0,     kNone, {Span(Bit(10), 0x80, 0x8F)}},
    {"T19-34",  0x19, 0x34, 0x20000, 0x0,     kNone, {Span(Bit(9), 0x30, 0x37), Span(Bit(9), 0x39, 0x3F)}},
    {"T19-50",  0x19, 0x50, 0x40000, 0x0,     kNone, {Span(Bit(9), 0x50, 0x5F)}},
    {"T19-80",  0x19, 0x80, 0x78000, 0x0,     kNone, {Span(Bit(9), 0x80, 0x83)}},
    {"T19-80L", 0x19, 0x80, 0x78000, 0x0,     kNone, {One(9, 0x38)}},
    {"T28-50",  0x28, 0x50, 0xF0000, 0x0,     kNone, {Span(Bit(18), 0x50, 0x5F)}},
    {"T28-60",  0x28, 0x60, 0xF0000, 0x0,     kNone, {Span(Bit(18), 0x60, 0x6F)}},
    {"T28-70",  0x28, 0x70, 0xF0000, 0x0,     kNone, {Span(Bit(18), 0x70, 0x7F)}},
    {"T21-30",  0x21, 0x30, 0x4000,  0x0,     kNone, {Span(Bit(11), 0x30, 0x3F)}},
    {"T22-91",  0x22, 0x91, 0x30000, 0x8000,  0x91, {}},
    {"T22-92",  0x22, 0x92, 0x70000, 0x8000,  0x92, {}},
    {"T22-90",  0x22, 0x90, 0x70000, 0x8000,  0x90, {}},
    {"T23-50",  0x23, 0x50, 0xF800,  0x0,     kNone, {Span(Bit(13), 0x50, 0x5F)}},
    {"T24-30",  0x24, 0x30, 0xF800,  0x0,     kNone, {Span(Bit(14), 0x30, 0x3F)}},
    {"T25-1E",  0x25, 0x1E, 0xF800,  0x0,     kNone, {Span(Bit(15), 0x30, 0x3F)}},
    {"T24-10",  0x24, 0x10, 0x4000,  0x0,     kNone, {Span(Bit(14), 0x10, 0x1F)}},
    {"T24-50",  0x24, 0x50, 0x38000, 0x0,     kNone, {Span(Bit(14), 0x50, 0x5F)}},
    {"T21-20",  0x21, 0x20, 0x4000,  0x0,     kNone, {Span(Bit(11), 0x20, 0x2F)}},
    {"T21-40",  0x21, 0x40, 0x8000,  0x0,     kNone, {Span(Bit(11), 0x40, 0x4F)}},
    {"T21-50",  0x21, 0x50, 0x8000,  0x0,     kNone, {Span(Bit(11), 0x50, 0x5F)}},
    {"T21-60",  0x21, 0x60, 0xF800,  0x0,     kNone, {Span(Bit(11), 0x60, 0x6F)}},
    {"T21-70",  0x21, 0x70, 0xF800,  0x0,     kNone, {Span(Bit(11), 0x70, 0x7F)}},
};
// clang-format on

bool RowSelects(const CatalogChip& chip, ChipSelector selector) {
  // This check comes before Bit, so a series above 18 never builds an out-of-range shift.
  if (selector.series > kHighestSeriesNumber) return false;
  const std::uint32_t bit = Bit(selector.series);
  // The model code is tried first, only under series 0, 2, 3, 6 and 12. For example {0, 0x51}
  // selects T11-51.
  if ((bit & kModelCodeSeries) != 0 && chip.model_code == selector.type) return true;
  // Unused range slots have series_bits 0 and never match. Example: {9, 0x38} falls between
  // T19-34's ranges 0x30-0x37 and 0x39-0x3F, so T19-80L's One(9, 0x38) takes it.
  return std::any_of(chip.ranges.begin(), chip.ranges.end(), [&](const TypeRange& r) {
    return (r.series_bits & bit) != 0 && selector.type >= r.low && selector.type <= r.high;
  });
}

// toupper gets unsigned char values, because passing a negative char is undefined.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Always two uppercase digits, such as 0x3F. Every value passed here is at most 0xFF, so the
// result fits in 8 bytes.
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

std::span<const CatalogChip> Chips() { return kChips; }

// Rows are tried in table order and the first match wins, so reordering rows can change which chip
// a selector picks.
const CatalogChip* ChipSelectedBy(ChipSelector selector) {
  for (const CatalogChip& chip : kChips) {
    if (RowSelects(chip, selector)) return &chip;
  }
  return nullptr;
}

// Worked values: 0 gives 0x11, 1 gives 0x10, 2 to 9 get 0x10 set (4 gives 0x14, 9 gives 0x19), and
// 10 and up have 22 added (10 gives 0x20, 16 gives 0x26, 18 gives 0x28).
std::uint8_t SeriesCodeOfNumber(std::uint8_t series) {
  constexpr std::uint8_t kSeries0Code = 0x11, kSeries1Code = 0x10, kCodeBit = 0x10, kFirstOffsetSeries = 10,
                         kOffset = 22;
  if (series == 0) return kSeries0Code;
  if (series == 1) return kSeries1Code;
  if (series < kFirstOffsetSeries) return static_cast<std::uint8_t>(series | kCodeBit);
  return static_cast<std::uint8_t>(series + kOffset);
}

// Only series numbers whose code equals the row's are tried. For each, the row's own type comes
// first and then every type from 0 to 255 in order. T19-80L (code 0x19, series 9) shows why: {9,
// 0x80} selects the earlier T19-80, so the scan goes on and returns {9, 0x38}. T25-1E's own type
// 0x1E lies outside 0x30-0x3F, so it gets {15, 0x30}.
ChipSelector CanonicalSelector(const CatalogChip& chip) {
  for (std::uint8_t series = 0; series <= kHighestSeriesNumber; ++series) {
    if (SeriesCodeOfNumber(series) != chip.series_code) continue;
    if (ChipSelectedBy({series, chip.chip_type}) == &chip) return {series, chip.chip_type};
    for (unsigned type = 0; type <= 0xFF; ++type) {
      const ChipSelector s{series, static_cast<std::uint8_t>(type)};
      if (ChipSelectedBy(s) == &chip) return s;
    }
  }
  // {0, 0} is returned when no selector with the row's own series code picks it.
  return {};
}

std::optional<ChipSelector> ParseChip(std::string_view text, std::string& error) {
  for (const CatalogChip& chip : kChips) {
    // Names are checked before the SERIES:TYPE form, and a matching name returns the row's
    // canonical selector.
    if (SameNameIgnoringCase(chip.name, text)) return CanonicalSelector(chip);
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "unknown chip \"" + std::string(text) + "\": give a name of 'trelvi chips' or SERIES:TYPE";
    return std::nullopt;
  }
  // "4:0x3F" splits into "4" and "0x3F", read with upper limits of 18 and 0xFF.
  const auto series = ParseUnsigned(text.substr(0, colon), kHighestSeriesNumber);
  const auto type = ParseUnsigned(text.substr(colon + 1), 0xFF);
  if (!series || !type) {
    error = "bad chip \"" + std::string(text) + "\": SERIES is 0-18 and TYPE 0-255 (0x00-0xFF)";
    return std::nullopt;
  }
  const ChipSelector selector{static_cast<std::uint8_t>(*series), static_cast<std::uint8_t>(*type)};
  // A selector can be in range yet match no row, so it is looked up before being accepted.
  if (ChipSelectedBy(selector) == nullptr) {
    error = "chip " + SelectorText(selector) + " is not in the chip table ('trelvi chips' lists it)";
    return std::nullopt;
  }
  return selector;
}

std::string SelectorText(ChipSelector selector) {
  // {4, 0x3F} gives "4:0x3F".
  return std::to_string(selector.series) + ":" + Hex2(selector.type);
}

// Parts are joined with "; ". The model code part names series 0, 2, 3, 6 and 12, and each used
// range lists its series numbers separated by commas. Traced: T18-30 gives "8,10:0x30-0x3F",
// T14-32 gives "4:any", and T10-42 gives "0,2,3,6,12:0x63; 1:0x42; 1:0x43; 1:0x63".
std::string AcceptedSelectorsText(const CatalogChip& chip) {
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  if (chip.model_code >= 0) add("0,2,3,6,12:" + Hex2(static_cast<unsigned>(chip.model_code)));
  for (const TypeRange& r : chip.ranges) {
    if (r.series_bits == 0) continue;
    std::string series;
    for (unsigned s = 0; s <= kHighestSeriesNumber; ++s) {
      if ((r.series_bits & Bit(s)) != 0) series += (series.empty() ? "" : ",") + std::to_string(s);
    }
    if (r.low == kAnyLow && r.high == kAnyHigh) add(series + ":any");
    else if (r.low == r.high) add(series + ":" + Hex2(r.low));
    else add(series + ":" + Hex2(r.low) + "-" + Hex2(r.high));
  }
  return out;
}

}  // namespace trelvi::cli
