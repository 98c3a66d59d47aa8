// Every quirk of a chip family, in one place: named predicates and
// mappings over the series code (as the bootloader reports it) or the series
// number (as the caller gives it) and the chip type. Operations ask these
// instead of comparing series codes themselves; a new quirk is one function
// here with one comment saying what the chips do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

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

// ---- Series codes and chip types as the bootloader reports them ----

inline constexpr std::uint8_t kSeriesCode10 = 0x10;
inline constexpr std::uint8_t kSeriesCode11 = 0x11;
inline constexpr std::uint8_t kSeriesCode12 = 0x12;
inline constexpr std::uint8_t kSeriesCode18 = 0x18;
inline constexpr std::uint8_t kSeriesCode20 = 0x20;

namespace detail {
constexpr bool OneOf(std::uint8_t v, std::initializer_list<std::uint8_t> set) {
  for (std::uint8_t x : set) {
    if (x == v) return true;
  }
  return false;
}
constexpr std::uint8_t HighNibble(std::uint8_t v) { return static_cast<std::uint8_t>(v >> 4); }
constexpr std::uint8_t LowNibble(std::uint8_t v) { return static_cast<std::uint8_t>(v & 0x0F); }
}  // namespace detail

// These families start their bootloader when DTR/RTS pulse the reset and boot
// pins, and reset into the user program by the lines afterwards.
constexpr bool EntersBootByLines(std::uint8_t series_code) {
  return detail::OneOf(series_code,
                       {0x14, 0x15, 0x17, 0x18, 0x19, 0x20, 0x21, 0x23, 0x24, 0x25, 0x26});
}

// Level of a multi-port adapter's boot line that selects the bootloader:
// low for the older families, high for the others.
constexpr std::uint32_t AdapterBootLevel(std::uint8_t series_code) {
  return series_code <= 0x14 || detail::OneOf(series_code, {0x16, 0x22, 0x24}) ? 0u : 1u;
}

// The bootloaders of series 0x12 and of series 0x11 (except type 0x55) run
// their serial port at 57600 baud; every other one at 115200.
constexpr std::uint32_t SerialBaudOf(std::uint8_t series_code, std::uint8_t type) {
  constexpr std::uint32_t kSlowBaud = 57600;
  constexpr std::uint32_t kFastBaud = 115200;
  if (series_code == kSeriesCode11 && type != 0x55) return kSlowBaud;
  if (series_code == kSeriesCode12) return kSlowBaud;
  return kFastBaud;
}

// Series 0x11 type 0x55 answers over USB on IN endpoint 3, not on 0x82.
constexpr bool RepliesOnEndpoint3(std::uint8_t series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && type == 0x55;
}

// Series 0x13 type 0x79 answers result 0xFD when it must be powered again
// before it takes another command.
constexpr bool ReportsRepowerNeed(std::uint8_t series_code, std::uint8_t type) {
  return series_code == 0x13 && type == 0x79;
}

// Series 0x14 and 0x15 tell their variants apart by type bits 0x30: an
// identify reply that differs there is another chip.
constexpr bool IdentifyComparesTypeBits(std::uint8_t series_code) {
  return series_code == 0x14 || series_code == 0x15;
}
inline constexpr std::uint8_t kIdentifyTypeBits = 0x30;

// Series 0x11 chips other than types 0x55..0x57 have a 4-byte unique ID: the
// other four bytes read back are not part of it.
constexpr bool HasShortUid(std::uint8_t series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && (type < 0x55 || type > 0x57);
}

// Series 0x11 types 0x55..0x57 exchange keys (and go on) as series 0x12.
constexpr bool KeyExchangeAsSeries12(std::uint8_t series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && type >= 0x55 && type <= 0x57;
}

// The key mixes in the first four ID bytes for series 0x11, all eight otherwise.
constexpr std::size_t KeyIdBytes(std::uint8_t series_code) {
  return series_code == kSeriesCode11 ? 4 : 8;
}

// The smallest erase a bootloader takes, in kilobytes.
constexpr std::uint32_t MinimumEraseKilobytes(std::uint8_t series_code) {
  return series_code == kSeriesCode10 ? 4u : 8u;
}

// How the enumeration decides that a reported chip (type T, code S) is the
// selected one (type t, code s).
enum class MatchRule {
  kExact,               // T = t and S = s
  kHighNibbleBelowA0,   // S = s, T below 0xA0, T and t agree in their high four bits
  kLowNibble,           // S = s, T and t agree in their low four bits
  kHighNibble,          // S = s, T and t agree in their high four bits
};
constexpr MatchRule MatchRuleOf(std::uint8_t series_code) {
  if (detail::OneOf(series_code, {0x11, 0x12, 0x13, 0x22, 0x24})) return MatchRule::kExact;
  if (series_code == kSeriesCode10) return MatchRule::kHighNibbleBelowA0;
  if (series_code == 0x16) return MatchRule::kLowNibble;
  return MatchRule::kHighNibble;
}
constexpr bool ReportMatches(std::uint8_t reported_code, std::uint8_t reported_type,
                             std::uint8_t code, std::uint8_t type) {
  constexpr std::uint8_t kFirstForeignType = 0xA0;
  if (reported_code != code) return false;
  switch (MatchRuleOf(code)) {
    case MatchRule::kExact: return reported_type == type;
    case MatchRule::kHighNibbleBelowA0:
      return reported_type < kFirstForeignType &&
             detail::HighNibble(reported_type) == detail::HighNibble(type);
    case MatchRule::kLowNibble: return detail::LowNibble(reported_type) == detail::LowNibble(type);
    case MatchRule::kHighNibble: break;
  }
  return detail::HighNibble(reported_type) == detail::HighNibble(type);
}

// A series 0x18 selection of types 0x3x also finds the 0x20 chips of types
// 0x30..0x3F; the selection then goes on as series 0x20.
constexpr bool Series18FindsSeries20(std::uint8_t reported_code, std::uint8_t reported_type,
                                     std::uint8_t code, std::uint8_t type) {
  return code == kSeriesCode18 && reported_code == kSeriesCode20 && detail::HighNibble(type) == 3 &&
         detail::HighNibble(reported_type) == 3;
}

// Series 0x10 type 0x45 is a variant of the selected type 0x42.
constexpr bool IsVariantOfSelection(std::uint8_t code, std::uint8_t reported_type,
                                    std::uint8_t type) {
  return code == kSeriesCode10 && reported_type == 0x45 && type == 0x42;
}

// The families whose code flash size follows the chip type they report.
constexpr bool FlashSizeFollowsType(std::uint8_t series_code) {
  return detail::OneOf(series_code,
                       {0x14, 0x15, 0x17, 0x18, 0x19, 0x20, 0x21, 0x23, 0x24, 0x25, 0x26});
}

// The code flash size of a chip that reported `series_code` and `type`;
// `size` (the descriptor's) when the family has no rule for the type.
constexpr std::uint32_t CodeFlashSizeOf(std::uint8_t series_code, std::uint8_t type,
                                        std::uint32_t size) {
  const auto in = [type](std::uint8_t low, std::uint8_t high) { return type >= low && type <= high; };
  switch (series_code) {
    case 0x14:
    case 0x15: return (type & 0x01) != 0 ? 0x10000u : 0x8000u;
    case 0x16: return type == 0xA4 ? 0x78000u : size;
    case 0x17: return detail::OneOf(type, {0x52, 0x53, 0x5B, 0x72, 0x74}) ? 0x38000u : 0x78000u;
    case 0x18: return detail::OneOf(type, {0x30, 0x31, 0x32, 0x33, 0x50, 0x70}) ? 0x78000u : 0x38000u;
    case 0x19:
      if (type >= 0x80 || type == 0x34) return 0x78000u;
      return in(0x50, 0x5F) ? 0x40000u : 0x38000u;
    case 0x20: return type >= 0x80 ? 0x78000u : 0x38000u;
    case 0x21:
      if (in(0x20, 0x3F)) return 0x4000u;
      if (in(0x40, 0x5F)) return 0x8000u;
      if (in(0x60, 0x63)) return 0xF800u;
      if (in(0x64, 0x6F)) return 0x4000u;
      if (in(0x70, 0x7F)) return 0xF800u;
      return size;
    case 0x23: return 0xF800u;
    case 0x24:
      if (in(0x30, 0x3F)) return 0xF800u;
      if (in(0x10, 0x1F)) return 0x4000u;
      if (in(0x50, 0x5F)) return 0x38000u;
      return size;
    case 0x25: return 0x10000u;
    case 0x26: return 0x78000u;
    default: return size;
  }
}

}  // namespace trelvi::quirks
