// Every quirk of a chip family, in one place: named predicates and
// mappings over the series code (as the bootloader reports it) or the series
// number (as the caller gives it) and the chip type. Operations ask these
// instead of comparing series codes themselves; a new quirk is one function
// here with one comment saying what the chips do.
#pragma once

#include <cstdint>

namespace trelvi::quirks {

// Series numbers that need a quirk of their own.
inline constexpr std::uint8_t kSeriesNumberSeries1 = 1;
inline constexpr std::uint8_t kSeriesNumberSeries12 = 12;

// The caller numbers the series 0..18; the bootloader reports a series code:
// 0 -> 0x11, 1 -> 0x10, 2..9 -> the number with bit 4 set, 10 and above ->
// the number plus 22.
constexpr std::uint8_t SeriesCodeOf(std::uint8_t series) {
  constexpr std::uint8_t kFirstWideSeries = 10;
  constexpr std::uint8_t kWideSeriesOffset = 22;
  constexpr std::uint8_t kNarrowSeriesBit = 0x10;
  if (series == 0) return 0x11;
  if (series == kSeriesNumberSeries1) return 0x10;
  if (series < kFirstWideSeries) return static_cast<std::uint8_t>(series | kNarrowSeriesBit);
  return static_cast<std::uint8_t>(series + kWideSeriesOffset);
}

// Series 1 names two chips by two types each; the stored options keep the one
// the bootloader reports (0x63 -> 0x42, 0x61 -> 0x46).
constexpr std::uint8_t FoldedChipType(std::uint8_t series, std::uint8_t type) {
  if (series != kSeriesNumberSeries1) return type;
  if (type == 0x63) return 0x42;
  if (type == 0x61) return 0x46;
  return type;
}

// Series 12 type 0x92 takes 256-byte transfer blocks over a serial port
// instead of 64 (tested on the caller's series number and type).
constexpr bool TakesLargeSerialBlocks(std::uint8_t series, std::uint8_t type) {
  return series == kSeriesNumberSeries12 && type == 0x92;
}

// A loaded image is padded to a multiple of 8 bytes with 0xFF, except for
// these chips (series code of the chip table row), which take 0x00: series
// code 0x12 with chip types 0x40..0x4F, series code 0x11 with 0x55..0x57.
constexpr bool PadsImageWithZeros(std::uint8_t series_code, std::uint8_t type) {
  constexpr unsigned kTypeFamilyShift = 4;
  if (series_code == 0x12) return (type >> kTypeFamilyShift) == 0x4;
  if (series_code == 0x11) return type >= 0x55 && type <= 0x57;
  return false;
}

}  // namespace trelvi::quirks
