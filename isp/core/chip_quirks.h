// Every quirk of a chip family, in one place: named predicates and
// mappings over the series code (as the bootloader reports it) or the series
// number (as the caller gives it; series.h) and the chip type. Operations ask these
// instead of comparing series codes themselves; a new quirk is one function
// here with one comment saying what the chips do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "isp/core/series.h"

namespace trelvi::quirks {

// Series numbers that need a quirk of their own.
inline constexpr SeriesNumber kSeriesNumber0{0};
inline constexpr SeriesNumber kSeriesNumber1{1};
inline constexpr SeriesNumber kSeriesNumber12{12};

// Series codes that need a quirk of their own.
inline constexpr SeriesCode kSeriesCode10{0x10};
inline constexpr SeriesCode kSeriesCode11{0x11};
inline constexpr SeriesCode kSeriesCode12{0x12};
inline constexpr SeriesCode kSeriesCode13{0x13};
inline constexpr SeriesCode kSeriesCode14{0x14};
inline constexpr SeriesCode kSeriesCode15{0x15};
inline constexpr SeriesCode kSeriesCode16{0x16};
inline constexpr SeriesCode kSeriesCode18{0x18};
inline constexpr SeriesCode kSeriesCode19{0x19};
inline constexpr SeriesCode kSeriesCode20{0x20};
inline constexpr SeriesCode kSeriesCode21{0x21};
inline constexpr SeriesCode kSeriesCode22{0x22};
inline constexpr SeriesCode kSeriesCode23{0x23};
inline constexpr SeriesCode kLastSeriesCode{0x2F};

namespace detail {
constexpr bool OneOf(std::uint8_t v, std::initializer_list<std::uint8_t> set) {
  for (std::uint8_t x : set) {
    if (x == v) return true;
  }
  return false;
}
// A series code among the raw codes listed.
constexpr bool OneOf(SeriesCode code, std::initializer_list<std::uint8_t> set) { return OneOf(Raw(code), set); }
constexpr std::uint8_t HighNibble(std::uint8_t v) { return static_cast<std::uint8_t>(v >> 4); }
constexpr std::uint8_t LowNibble(std::uint8_t v) { return static_cast<std::uint8_t>(v & 0x0F); }
}  // namespace detail

// The caller numbers the series 0..18; the bootloader reports a series code:
// 0 -> 0x11, 1 -> 0x10, 2..9 -> the number with bit 4 set, 10 and above ->
// the number plus 22.
constexpr SeriesCode SeriesCodeOf(SeriesNumber series) {
  constexpr std::uint8_t kFirstWideSeries = 10;
  constexpr std::uint8_t kWideSeriesOffset = 22;
  constexpr std::uint8_t kNarrowSeriesBit = 0x10;
  const std::uint8_t number = Raw(series);
  if (series == kSeriesNumber0) return kSeriesCode11;
  if (series == kSeriesNumber1) return kSeriesCode10;
  if (number < kFirstWideSeries) return SeriesCode{static_cast<std::uint8_t>(number | kNarrowSeriesBit)};
  return SeriesCode{static_cast<std::uint8_t>(number + kWideSeriesOffset)};
}

// Series 1 names two chips by two types each; the stored options keep the one
// the bootloader reports (0x63 -> 0x42, 0x61 -> 0x46).
constexpr std::uint8_t FoldedChipType(SeriesNumber series, std::uint8_t type) {
  if (series != kSeriesNumber1) return type;
  if (type == 0x63) return 0x42;
  if (type == 0x61) return 0x46;
  return type;
}

// Series 12 type 0x92 takes 256-byte transfer blocks over a serial port
// instead of 64 (tested on the caller's series number and type).
constexpr bool TakesLargeSerialBlocks(SeriesNumber series, std::uint8_t type) {
  return series == kSeriesNumber12 && type == 0x92;
}

// A loaded image is padded to a multiple of 8 bytes with 0xFF, except for
// these chips (series code of the chip table row), which take 0x00: series
// code 0x12 with chip types 0x40..0x4F, series code 0x11 with 0x55..0x57.
constexpr bool PadsImageWithZeros(SeriesCode series_code, std::uint8_t type) {
  constexpr unsigned kTypeFamilyShift = 4;
  if (series_code == kSeriesCode12) return (type >> kTypeFamilyShift) == 0x4;
  if (series_code == kSeriesCode11) return type >= 0x55 && type <= 0x57;
  return false;
}

// ---- Series codes and chip types as the bootloader reports them ----

// These families start their bootloader when DTR/RTS pulse the reset and boot
// pins, and reset into the user program by the lines afterwards.
constexpr bool EntersBootByLines(SeriesCode series_code) {
  return detail::OneOf(series_code,
                       {0x14, 0x15, 0x17, 0x18, 0x19, 0x20, 0x21, 0x23, 0x24, 0x25, 0x26});
}

// Level of a multi-port adapter's boot line that selects the bootloader:
// low for the older families, high for the others.
constexpr std::uint32_t AdapterBootLevel(SeriesCode series_code) {
  return series_code <= kSeriesCode14 || detail::OneOf(series_code, {0x16, 0x22, 0x24}) ? 0u : 1u;
}

// The bootloaders of series 0x12 and of series 0x11 (except type 0x55) run
// their serial port at 57600 baud; every other one at 115200.
constexpr std::uint32_t SerialBaudOf(SeriesCode series_code, std::uint8_t type) {
  constexpr std::uint32_t kSlowBaud = 57600;
  constexpr std::uint32_t kFastBaud = 115200;
  if (series_code == kSeriesCode11 && type != 0x55) return kSlowBaud;
  if (series_code == kSeriesCode12) return kSlowBaud;
  return kFastBaud;
}

// Series 0x11 type 0x55 answers over USB on IN endpoint 3, not on 0x82.
constexpr bool RepliesOnEndpoint3(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && type == 0x55;
}

// Series 0x13 type 0x79 answers result 0xFD when it must be powered again
// before it takes another command.
constexpr bool ReportsRepowerNeed(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode13 && type == 0x79;
}

// Series 0x14 and 0x15 tell their variants apart by type bits 0x30: an
// identify reply that differs there is another chip.
constexpr bool IdentifyComparesTypeBits(SeriesCode series_code) {
  return series_code == kSeriesCode14 || series_code == kSeriesCode15;
}
inline constexpr std::uint8_t kIdentifyTypeBits = 0x30;

// Series 0x11 chips other than types 0x55..0x57 have a 4-byte unique ID: the
// other four bytes read back are not part of it.
constexpr bool HasShortUid(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && (type < 0x55 || type > 0x57);
}

// Series 0x11 types 0x55..0x57 exchange keys (and go on) as series 0x12.
constexpr bool KeyExchangeAsSeries12(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && type >= 0x55 && type <= 0x57;
}

// The key mixes in the first four ID bytes for series 0x11, all eight otherwise.
constexpr std::size_t KeyIdBytes(SeriesCode series_code) {
  return series_code == kSeriesCode11 ? 4 : 8;
}

// The smallest erase a bootloader takes, in kilobytes.
constexpr std::uint32_t MinimumEraseKilobytes(SeriesCode series_code) {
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
constexpr MatchRule MatchRuleOf(SeriesCode series_code) {
  if (detail::OneOf(series_code, {0x11, 0x12, 0x13, 0x22, 0x24})) return MatchRule::kExact;
  if (series_code == kSeriesCode10) return MatchRule::kHighNibbleBelowA0;
  if (series_code == kSeriesCode16) return MatchRule::kLowNibble;
  return MatchRule::kHighNibble;
}
constexpr bool ReportMatches(SeriesCode reported_code, std::uint8_t reported_type,
                             SeriesCode code, std::uint8_t type) {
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
constexpr bool Series18FindsSeries20(SeriesCode reported_code, std::uint8_t reported_type,
                                     SeriesCode code, std::uint8_t type) {
  return code == kSeriesCode18 && reported_code == kSeriesCode20 && detail::HighNibble(type) == 3 &&
         detail::HighNibble(reported_type) == 3;
}

// ---- The serial device poll (Trelvi_GetIspDeviceInfor) ----

// A polled chip that reports series 0x20 is taken for any selection, which
// then goes on as series 0x20.
constexpr bool PollAdoptsSeries(SeriesCode reported_code) { return reported_code == kSeriesCode20; }

// A polled chip of another type than the selected one is still taken, and
// its type adopted, where the family names its members by one half of the
// type: the low four bits for series 0x16, the high four bits for 0x14, 0x15
// and 0x17 and above except 0x22 and 0x24. Elsewhere the type must match.
constexpr bool PollAdoptsType(SeriesCode code, std::uint8_t reported_type, std::uint8_t type) {
  constexpr SeriesCode kSeriesCode17{0x17};
  if (code == kSeriesCode16) return detail::LowNibble(reported_type) == detail::LowNibble(type);
  const bool by_high_nibble = code == kSeriesCode14 || code == kSeriesCode15 ||
                              (code >= kSeriesCode17 && !detail::OneOf(code, {0x22, 0x24}));
  return by_high_nibble && detail::HighNibble(reported_type) == detail::HighNibble(type);
}

// With CfgSwitchG, a series 0x12 board is put into its bootloader by the
// lines once per enumeration, on the first poll (DTR pulsed, RTS held for
// 100 ms), and its RTS is lowered again on every poll.
constexpr bool PrimesPortOnPoll(SeriesCode stored_series) { return stored_series == kSeriesCode12; }

// Series 0x10 type 0x45 is a variant of the selected type 0x42.
constexpr bool IsVariantOfSelection(SeriesCode code, std::uint8_t reported_type,
                                    std::uint8_t type) {
  return code == kSeriesCode10 && reported_type == 0x45 && type == 0x42;
}

// The families whose code flash size follows the chip type they report.
constexpr bool FlashSizeFollowsType(SeriesCode series_code) {
  return detail::OneOf(series_code,
                       {0x14, 0x15, 0x17, 0x18, 0x19, 0x20, 0x21, 0x23, 0x24, 0x25, 0x26});
}

// The code flash size of a chip that reported `series_code` and `type`;
// `size` (the descriptor's) when the family has no rule for the type.
constexpr std::uint32_t CodeFlashSizeOf(SeriesCode series_code, std::uint8_t type,
                                        std::uint32_t size) {
  const auto in = [type](std::uint8_t low, std::uint8_t high) { return type >= low && type <= high; };
  switch (Raw(series_code)) {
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


// ---- Programming runs ----

namespace detail {
// The newer option-byte families: 0x14, 0x15, 0x17..0x21, 0x23..0x26.
constexpr bool IsProtectionByteSeries(SeriesCode series_code) {
  return OneOf(series_code, {0x14, 0x15, 0x17, 0x18, 0x19, 0x20, 0x21, 0x23, 0x24, 0x25, 0x26});
}
constexpr bool InRange(std::uint8_t v, std::uint8_t low, std::uint8_t high) { return v >= low && v <= high; }
}  // namespace detail

// Series 0x16 type 0xA4 carries larger flashes than its table row (code
// flash: CodeFlashSizeOf); the data-flash operations adjust the row for it
// as the programming run does.
constexpr bool HasLargeDataFlash(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode16 && type == 0xA4;
}
constexpr std::uint32_t DataFlashSizeOf(SeriesCode series_code, std::uint8_t type, std::uint32_t size) {
  return HasLargeDataFlash(series_code, type) ? 0x80000u : size;
}

// A data-flash write over USB or a serial port ends with an empty program
// request at the address just past the data for these chips (stored series
// code and type); the network's write sends none.
constexpr bool ClosesDataFlashWrite(SeriesCode stored_series, std::uint8_t stored_type) {
  if (stored_series == kSeriesCode11) return detail::InRange(stored_type, 0x55, 0x57);
  return detail::OneOf(stored_series, {0x12, 0x16, 0x22});
}

// The network's programming run computes the configuration only for series
// 0x10, whose word some types keep in the image (KeepsConfigInImage); it
// writes no configuration items to any chip.
constexpr bool NetworkRunComputesConfig(SeriesCode stored_series) { return stored_series == kSeriesCode10; }

// A run checks these families' read and write protection bytes before it
// erases anything: a protected chip must have its protection removed first.
constexpr bool ChecksProtectionBeforeProgramming(SeriesCode series_code) {
  return detail::IsProtectionByteSeries(series_code);
}

// Series 0x11 and 0x12 report in bit 0x20 of item 0x02 whether their
// bootloader was started by the reset pins (set) or by a jump from the user
// program (clear); after such a jump their configuration cannot be changed.
constexpr bool ReportsBootFromUserArea(SeriesCode series_code) {
  return series_code == kSeriesCode11 || series_code == kSeriesCode12;
}
inline constexpr std::uint8_t kBootByPinsBit = 0x20;  // item 0x02, first byte

// Series 0x11 below type 0x55 with bit 0x40 of item 0x04's second byte clear:
// the run programs a jump to the bootloader (02 38 00 00) over the image's
// first bytes and writes the image's own first 8 bytes only after the rest
// is verified, so an interrupted run leaves a chip that starts its bootloader.
constexpr bool GuardsFirstBytes(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode11 && type < 0x55;
}
inline constexpr std::uint8_t kFirstBytesFreeBit = 0x40;  // item 0x04, second byte

// A run computes (verifying only: checks) the configuration items of the
// stored series codes 0x10 to 0x2F; chips of other codes keep theirs.
constexpr bool ComputesConfiguration(SeriesCode stored_series) {
  return stored_series >= kSeriesCode10 && stored_series <= kLastSeriesCode;
}

// Series 0x10 types above 0x40 name their bootloader version with the chip
// type as a letter.
constexpr bool NamesBootVersionByType(SeriesCode series_code, std::uint8_t type) {
  return series_code == kSeriesCode10 && type > 0x40;
}

// Series 0x10 types 0x42 (0x63 folded) keep their configuration word in image
// bytes 0x15..0x17 instead of configuration items.
constexpr bool KeepsConfigInImage(SeriesCode stored_series, std::uint8_t stored_type) {
  return stored_series == kSeriesCode10 && (stored_type == 0x63 || stored_type == 0x42);
}

// The run leaves the configuration items unwritten for series 0x11/0x12
// entered from the user program (they cannot change them) and for series
// 0x10 types 32..100 (their word travels in the image): true when both the
// chip is not a series 0x11/0x12 entered by its pins and the stored series is
// up to 0x12, other than 0x10 or with a type in 32..100.
constexpr bool LeavesConfigUnwritten(SeriesCode slot_series, bool entered_by_pins,
                                     SeriesCode stored_series, std::uint8_t stored_type) {
  constexpr std::uint8_t kFirstWordType = 32;
  constexpr std::uint8_t kLastWordType = 100;
  const bool locked = !ReportsBootFromUserArea(slot_series) || !entered_by_pins;
  const bool older = stored_series <= kSeriesCode12 &&
                     (stored_series != kSeriesCode10 || detail::InRange(stored_type, kFirstWordType, kLastWordType));
  return locked && older;
}

// Over a serial port these families can switch to a faster download rate.
constexpr bool SwitchesDownloadBaud(SeriesCode stored_series, std::uint8_t stored_type) {
  constexpr std::uint8_t kLastFastSeries10Type = 31;
  if (stored_series == kSeriesCode10) return stored_type <= kLastFastSeries10Type;
  return detail::OneOf(stored_series, {0x13, 0x16, 0x17, 0x18, 0x19, 0x20, 0x22});
}

// These bootloaders finish a programming pass when they get a program
// request without data just past the image.
constexpr bool EndsProgramWithEmptyRequest(SeriesCode stored_series, std::uint8_t stored_type) {
  if (stored_series == kSeriesCode11) return detail::InRange(stored_type, 0x55, 0x57);
  return !detail::OneOf(stored_series, {0x10, 0x13, 0x16});
}

// After a successful serial run with SerialBootLines, these families are reset
// into the user program by the lines.
constexpr bool ResetsByLinesAfterRun(SeriesCode stored_series) {
  return detail::IsProtectionByteSeries(stored_series);
}

// ---- Code protection ----

// Only the option-byte families can have their protection removed.
constexpr bool CanRemoveProtection(SeriesCode stored_series) {
  return stored_series > kSeriesCode13 && stored_series != kSeriesCode16 && stored_series != kSeriesCode22;
}

// Series 0x14 has a single read-protection byte: its companion byte stays.
constexpr bool HasSingleReadProtectionByte(SeriesCode series_code) { return series_code == kSeriesCode14; }

// These chips read back their protection bytes 0 and 1 and their write
// protection after a protection removal; the others their option bytes.
constexpr bool ChecksProtectionPairAfterRemoval(SeriesCode stored_series, std::uint8_t stored_type) {
  return stored_series == kSeriesCode21 || stored_series >= kSeriesCode23 ||
         (stored_series == kSeriesCode19 && detail::InRange(stored_type, 0x50, 0x5F));
}

// The end value after a protection removal: series 0x23..0x25 stay in their
// bootloader (0), the others reset into the user program (1).
constexpr std::uint8_t EndValueAfterProtectionRemoval(SeriesCode stored_series) {
  return detail::OneOf(stored_series, {0x23, 0x24, 0x25}) ? 0 : 1;
}

// ---- Configuration families ----

// How a chip's configuration items are computed from the options.
enum class ConfigFamily {
  kOptionBytes,   // protection bytes, USER byte, user data, write protection
  kWord11,        // series 0x11 (not 0x55..0x57): 16-bit word in item 0x04
  kWord12,        // series 0x12 and 0x11 types 0x55..0x57
  kWord16,        // series 0x16, 0x22 and 0x13 (not 0x70, 0x72)
  kWord24,        // series 0x13 types 0x70, 0x72: 24-bit word
  kWord32,        // series 0x10: 32-bit word
  kNone,          // no rule: the items stay as read
};

// The option-byte families differ in their protection bytes, USER byte bits,
// item 0x02 and how much of item 0x04 they write and check.
enum class OptionByteVariant {
  kMain,           // 0x17, 0x18, 0x19, 0x20, 0x26
  kMain19Type5x,   // 0x19 types 0x50..0x5F: the USER byte follows CfgSwitchK whole
  k14,
  k15,
  k21,
  k21Type3x,       // 0x21 types 0x30..0x3F: two write-protection bytes
  k23,             // 0x23 and 0x24 types 0x30..0x3F
  k23NoSelect,     // 0x23 types 0x56, 0x5E
  k25,
  k24Type5x,
  k24Type1x,
  k24Type0x,
  k28,
};

constexpr ConfigFamily ConfigFamilyOf(SeriesCode series_code, std::uint8_t type) {
  using detail::InRange;
  switch (Raw(series_code)) {
    case 0x10: return ConfigFamily::kWord32;
    case 0x11: return InRange(type, 0x55, 0x57) ? ConfigFamily::kWord12 : ConfigFamily::kWord11;
    case 0x12: return ConfigFamily::kWord12;
    case 0x13: return type == 0x70 || type == 0x72 ? ConfigFamily::kWord24 : ConfigFamily::kWord16;
    case 0x16:
    case 0x22: return ConfigFamily::kWord16;
    case 0x24:
      // Types 0x20..0x2F, 0x40..0x4F and 0x60 and above have no rule.
      return type < 0x20 || InRange(type, 0x30, 0x3F) || InRange(type, 0x50, 0x5F)
                 ? ConfigFamily::kOptionBytes
                 : ConfigFamily::kNone;
    case 0x14: case 0x15: case 0x17: case 0x18: case 0x19: case 0x20:
    case 0x21: case 0x23: case 0x25: case 0x26: case 0x28: return ConfigFamily::kOptionBytes;
    default: return ConfigFamily::kNone;
  }
}

// The variant of an option-byte family (ConfigFamilyOf gave kOptionBytes).
constexpr OptionByteVariant OptionByteVariantOf(SeriesCode series_code, std::uint8_t type) {
  using detail::InRange;
  switch (Raw(series_code)) {
    case 0x14: return OptionByteVariant::k14;
    case 0x15: return OptionByteVariant::k15;
    case 0x19: return InRange(type, 0x50, 0x5F) ? OptionByteVariant::kMain19Type5x : OptionByteVariant::kMain;
    case 0x21: return InRange(type, 0x30, 0x3F) ? OptionByteVariant::k21Type3x : OptionByteVariant::k21;
    case 0x23: return type == 0x56 || type == 0x5E ? OptionByteVariant::k23NoSelect : OptionByteVariant::k23;
    case 0x24:
      if (InRange(type, 0x30, 0x3F)) return OptionByteVariant::k23;
      if (InRange(type, 0x50, 0x5F)) return OptionByteVariant::k24Type5x;
      return InRange(type, 0x10, 0x1F) ? OptionByteVariant::k24Type1x : OptionByteVariant::k24Type0x;
    case 0x25: return OptionByteVariant::k25;
    case 0x28: return OptionByteVariant::k28;
    default: return OptionByteVariant::kMain;
  }
}

// Where the main option-byte family keeps its memory split (CfgSelectHigh)
// in the USER byte.
enum class MemorySplit { kNone, kBits6To7, kBits5To7 };
constexpr MemorySplit MemorySplitOf(SeriesCode series_code, std::uint8_t type) {
  switch (Raw(series_code)) {
    case 0x20: return type == 0x80 || type == 0x81 ? MemorySplit::kBits6To7 : MemorySplit::kNone;
    case 0x26: return detail::OneOf(type, {0x70, 0x73, 0x75}) ? MemorySplit::kBits5To7 : MemorySplit::kNone;
    case 0x19:
      if (!detail::InRange(type, 0x50, 0x5F)) return MemorySplit::kBits6To7;
      [[fallthrough]];
    case 0x17:
    case 0x18:
      return detail::OneOf(type, {0x30, 0x31, 0x5C, 0x70, 0x71, 0x73}) ? MemorySplit::kBits6To7 : MemorySplit::kNone;
    default: return MemorySplit::kNone;
  }
}

// Series 0x11 chips selected as types 0x51..0x54 have two switch bits in
// their configuration word instead of four (the selected row's type).
constexpr bool HasTwoSwitchWord(std::uint8_t descriptor_type) {
  return detail::InRange(descriptor_type, 0x51, 0x54);
}

// The series 0x12 word rule holds for the rows of types 0x40..0x4F and
// 0x55..0x57 (the selected row's type).
constexpr bool HasSeries12Word(std::uint8_t descriptor_type) {
  return detail::InRange(descriptor_type, 0x40, 0x4F) || detail::InRange(descriptor_type, 0x55, 0x57);
}

// How a series 0x12 word takes CfgSelectLow (and CfgSelectHigh) in bits 0-2.
enum class Series12Select { kDirect, kType43, kListed };
constexpr Series12Select Series12SelectOf(std::uint8_t type) {
  if (type == 0x44 || type == 0x45 || detail::InRange(type, 0x55, 0x57)) return Series12Select::kDirect;
  return type == 0x43 ? Series12Select::kType43 : Series12Select::kListed;
}

// Series 0x12 type 0x57 keeps items 0x01 and 0x02 as read before its bits go in.
constexpr bool KeepsOptionItemsAsRead(std::uint8_t type) { return type == 0x57; }

// Series 0x12 type 0x43 has no boot-option bit (bit 0 of item 0x02 stays
// set and is not checked).
constexpr bool LacksBootOptionBits(std::uint8_t type) { return type == 0x43; }

// These word families carry the first byte of the network module's address in
// item 0x02 (series 0x13 only below type 0x77).
constexpr bool CarriesNetModuleByte(SeriesCode series_code, std::uint8_t type) {
  return series_code != kSeriesCode13 || type < 0x77;
}

// How series 0x10 computes its 32-bit word, by chip type.
enum class Series10Rule { kType65, kType66, kType1x, kOther };
constexpr Series10Rule Series10RuleOf(std::uint8_t type) {
  if (type == 0x65 || type == 0x69) return Series10Rule::kType65;
  if (detail::InRange(type, 0x66, 0x68)) return Series10Rule::kType66;
  return detail::InRange(type, 0x10, 0x1F) ? Series10Rule::kType1x : Series10Rule::kOther;
}

// Series 0x10 types 0x20..0x9F take item 0x02 = F2 FF FF FF with their word.
constexpr bool TakesFixedItem02(std::uint8_t type) { return detail::InRange(type, 0x20, 0x9F); }

}  // namespace trelvi::quirks
