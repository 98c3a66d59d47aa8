// The library's chip table as trelvi shows it: the public interface selects
// a chip by series number and type but does not list the table, so trelvi
// keeps the 69 rows (name, series code, chip type, flash sizes and the
// rule that selects each) in the library's order. A test holds this copy
// against the library's own table and its lookup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trelvi::cli {

inline constexpr unsigned kHighestSeriesNumber = 18;

// What IspOptions.ChipSeries and ChipType carry.
struct ChipSelector {
  std::uint8_t series = 0;
  std::uint8_t type = 0;
};

// Series numbers (a bit each) and the range of types they select.
struct TypeRange {
  std::uint32_t series_bits = 0;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
};

struct CatalogChip {
  std::string_view name;
  std::uint8_t series_code;  // what the bootloader reports
  std::uint8_t chip_type;
  std::uint32_t code_flash;  // bytes, before the library adjusts it to the identified chip
  std::uint32_t data_flash;
  std::int16_t model_code;  // selects the row under series 0, 2, 3, 6 and 12; -1 none
  std::array<TypeRange, 3> ranges;
};

std::span<const CatalogChip> Chips();

// The row the library selects for a series number and type (its first-match
// rule), or null.
const CatalogChip* ChipSelectedBy(ChipSelector selector);

// The series number and type that select `chip` with its own series code:
// what --chip NAME passes to the library.
ChipSelector CanonicalSelector(const CatalogChip& chip);

// The series code the library stores for a series number.
std::uint8_t SeriesCodeOfNumber(std::uint8_t series);

// Reads --chip: a row's name (any case, e.g. T14-32) or SERIES:TYPE with
// numbers in C notation (4:0x3F, 4:63). Empty optional and `error` set when
// it is neither or selects no row.
std::optional<ChipSelector> ParseChip(std::string_view text, std::string& error);

// "4:0x3F"
std::string SelectorText(ChipSelector selector);
// The selectors a row takes, e.g. "7:0x30-0x3F" or "0,2,3,6,12:0x52; 1:0x46,0x61".
std::string AcceptedSelectorsText(const CatalogChip& chip);

}  // namespace trelvi::cli
