/*
 * Works out the configuration items for one device slot, which are the three 4-byte arrays item
 * 0x01, 0x02 and 0x04, from the library's IspOptions. ComputeConfig copies the items already held
 * in the slot and picks a routine by the config family that quirks::ConfigFamilyOf reports for the
 * series code and chip type. Each routine folds the option switches into the bytes through
 * SwitchBit tables and ApplyBits. In verify-only mode the computed items are compared with the
 * slot's items by ConfigMatches; otherwise they replace them in the slot. Every routine starts
 * from the bytes as read, so the slot must hold read items before ComputeConfig runs.
 */
#include "isp/core/config_bits.h"

#include <algorithm>
#include <span>

#include "isp/core/chip_quirks.h"
#include "isp/core/isp_commands.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "platform/byte_order.h"

namespace trelvi {

namespace {

using quirks::ConfigFamily;
using quirks::OptionByteVariant;

// The switches of the options that configuration bits follow.
enum class Switch : std::uint8_t {
  // A to R stand for the options CfgSwitchA to CfgSwitchR; the last two stand for the ReadProtect
  // and SerialBootLines options.
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, ReadProtect, SerialBootLines
};

// Any non-zero option value counts as on, so 2 and 1 give the same result.
bool IsOn(const IspOptions& o, Switch s) {
  std::uint32_t value = 0;
  switch (s) {
    case Switch::A: value = o.CfgSwitchA; break;
    case Switch::B: value = o.CfgSwitchB; break;
    case Switch::C: value = o.CfgSwitchC; break;
    case Switch::D: value = o.CfgSwitchD; break;
    case Switch::E: value = o.CfgSwitchE; break;
    case Switch::F: value = o.CfgSwitchF; break;
    case Switch::G: value = o.CfgSwitchG; break;
    case Switch::H: value = o.CfgSwitchH; break;
    case Switch::I: value = o.CfgSwitchI; break;
    case Switch::J: value = o.CfgSwitchJ; break;
    case Switch::K: value = o.CfgSwitchK; break;
    case Switch::L: value = o.CfgSwitchL; break;
    case Switch::M: value = o.CfgSwitchM; break;
    case Switch::N: value = o.CfgSwitchN; break;
    case Switch::O: value = o.CfgSwitchO; break;
    case Switch::P: value = o.CfgSwitchP; break;
    case Switch::Q: value = o.CfgSwitchQ; break;
    case Switch::R: value = o.CfgSwitchR; break;
    case Switch::ReadProtect: value = o.ReadProtect; break;
    case Switch::SerialBootLines: value = o.SerialBootLines; break;
  }
  return value != 0;
}

// A bit that follows a switch: set when the switch is on (kSet), or cleared
// when it is on (kClear); the other way round when it is off.
enum class Polarity : std::uint8_t { kSet, kClear };
// The mask may cover several bits and may reach bit 31, since ApplyBits works on 32-bit words.
struct SwitchBit {
  std::uint32_t mask;
  Switch sw;
  Polarity polarity;
};

// Entries are applied in order, so where two masks overlap the later entry decides. For example,
// kUserJ (mask 0x20, kClear) with J on gives set = (true == false) = false, which clears 0x20;
// with J off it sets 0x20.
std::uint32_t ApplyBits(std::uint32_t value, std::span<const SwitchBit> bits, const IspOptions& o) {
  for (const SwitchBit& bit : bits) {
    const bool set = IsOn(o, bit.sw) == (bit.polarity == Polarity::kSet);
    value = set ? (value | bit.mask) : (value & ~bit.mask);
  }
  return value;
}

// Used to pre-fill whole items, so any byte the routine does not set reads as 0xFF.
constexpr std::uint8_t kAllOnes = 0xFF;
// A CfgMode of 2 or more counts the same as 0.
constexpr std::uint8_t kCfgModeSelected = 1;  // the only CfgMode value that counts
// Returned by the option-byte family and by the kNone family in place of a computed word.
constexpr std::uint32_t kOptionByteResult = 0xFFFF;

// ---- Option-byte families ----

// USER byte bits every option-byte family names the same way.
constexpr SwitchBit kUserJ = {0x20, Switch::J, Polarity::kClear};
constexpr SwitchBit kUserK = {0x10, Switch::K, Polarity::kClear};
constexpr SwitchBit kUserL = {0x08, Switch::L, Polarity::kClear};
constexpr SwitchBit kUserM = {0x04, Switch::M, Polarity::kSet};
constexpr SwitchBit kUserN = {0x02, Switch::N, Polarity::kSet};
constexpr SwitchBit kUserO = {0x01, Switch::O, Polarity::kSet};

// Each array is reached through a std::span in a rules row, so its length is the number of bits
// ApplyBits touches for that variant.
constexpr SwitchBit kMainBits[] = {kUserK, kUserL, kUserM, kUserN, kUserO};
constexpr SwitchBit kMain19Type5xBits[] = {kUserL, kUserM, kUserN, kUserO};  // K sets the whole byte first
constexpr SwitchBit k14Bits[] = {kUserJ, kUserK, kUserL, kUserM, kUserN, kUserO};
constexpr SwitchBit kMnoBits[] = {kUserM, kUserN, kUserO};
// K drives bit 0x20 here with set polarity, the opposite of kUserK's clear polarity on 0x10.
constexpr SwitchBit k25Bits[] = {kUserM, kUserN, kUserO, {0x20, Switch::K, Polarity::kSet}};
constexpr SwitchBit kOBits[] = {kUserO};
// In these variants switch F, not J, decides bit 0x20.
constexpr SwitchBit k24LowBits[] = {{0x20, Switch::F, Polarity::kSet}, kUserM};

// How CfgSelectLow fills USER bits 3-4: not at all; 0 -> none, 1 -> bit 3,
// 2 -> bit 4, other -> both; or both when non-zero.
enum class SelectLow : std::uint8_t { kNone, kPair, kBothOrNone };

// Written to item 0x01 bytes 0 and 1, chosen by the ReadProtect option.
struct ProtectionBytes {
  std::uint8_t byte0;
  std::uint8_t byte1;
};

// One row per option-byte variant; RulesOf picks the row, and ComputeOptionBytes and
// OptionBytesMatch both read it.
struct OptionByteRules {
  OptionByteVariant variant;
  ProtectionBytes read_protect_on;
  ProtectionBytes read_protect_off;
  bool single_protection_byte;  // byte 1 stays as read
  std::span<const SwitchBit> user_bits;
  bool user_byte_from_k;        // CfgSwitchK sets the whole USER byte first
  SelectLow select_low;
  bool item02_complements;      // item 0x02 bytes 1 and 3 complement bytes 0 and 2
  std::size_t item04_written;   // leading bytes of WriteProtect written
  std::size_t item04_checked;   // leading bytes of item 0x04 compared
};

// With read protection on, byte 0 is 0xFF and byte 1 is 0xFF, or 0x00 for kProtectOnLowOnly; with
// it off the pair is 0xA5, 0x5A.
constexpr ProtectionBytes kProtectOn = {0xFF, 0xFF};
constexpr ProtectionBytes kProtectOnLowOnly = {0xFF, 0x00};
constexpr ProtectionBytes kProtectOff = {0xA5, 0x5A};

// An item04_checked below 4 makes OptionBytesMatch compare only bytes 0 and 1 of item 0x04; 4
// compares all four.
constexpr OptionByteRules kOptionByteTable[] = {
    // variant                          on                 off          single bits                k-byte select                  compl  wr  chk
    {OptionByteVariant::kMain,          kProtectOn,        kProtectOff, false, kMainBits,         false, SelectLow::kNone,       false, 4, 4},
    {OptionByteVariant::kMain19Type5x,  kProtectOn,        kProtectOff, false, kMain19Type5xBits, true,  SelectLow::kNone,       false, 4, 4},
    {OptionByteVariant::k14,            kProtectOn,        kProtectOff, true,  k14Bits,           false, SelectLow::kNone,       false, 4, 4},
    {OptionByteVariant::k15,            kProtectOn,        kProtectOff, false, k14Bits,           false, SelectLow::kNone,       false, 4, 4},
    {OptionByteVariant::k21,            kProtectOn,        kProtectOff, false, kMnoBits,          false, SelectLow::kPair,       false, 4, 2},
    {OptionByteVariant::k21Type3x,      kProtectOn,        kProtectOff, false, kMnoBits,          false, SelectLow::kPair,       false, 2, 2},
    {OptionByteVariant::k23,            kProtectOnLowOnly, kProtectOff, false, kMnoBits,          false, SelectLow::kBothOrNone, true,  4, 2},
    {OptionByteVariant::k23NoSelect,    kProtectOnLowOnly, kProtectOff, false, kMnoBits,          false, SelectLow::kNone,       true,  4, 2},
    {OptionByteVariant::k25,            kProtectOnLowOnly, kProtectOff, false, k25Bits,           false, SelectLow::kNone,       true,  4, 2},
    {OptionByteVariant::k24Type5x,      kProtectOn,        kProtectOff, false, kOBits,            false, SelectLow::kPair,       false, 4, 2},
    {OptionByteVariant::k24Type1x,      kProtectOn,        kProtectOff, false, k24LowBits,        false, SelectLow::kPair,       false, 2, 2},
    {OptionByteVariant::k24Type0x,      kProtectOn,        kProtectOff, false, k24LowBits,        false, SelectLow::kNone,       false, 2, 2},
    {OptionByteVariant::k28,            kProtectOn,        kProtectOff, false, kOBits,            false, SelectLow::kNone,       false, 4, 4},
};

// The search is linear, and a variant with no row falls back to the first row, kMain.
const OptionByteRules& RulesOf(OptionByteVariant variant) {
  const auto* row = std::find_if(std::begin(kOptionByteTable), std::end(kOptionByteTable),
                                 [variant](const OptionByteRules& r) { return r.variant == variant; });
  return row != std::end(kOptionByteTable) ? *row : kOptionByteTable[0];
}

// Layout of item 0x01: two protection bytes, then the USER byte, then its complement.
constexpr std::size_t kProtectByte0 = 0;
constexpr std::size_t kProtectByte1 = 1;
constexpr std::size_t kUserByte = 2;
constexpr std::size_t kUserComplement = 3;
constexpr std::uint8_t kSelectLowBit3 = 0x08;
constexpr std::uint8_t kSelectLowBit4 = 0x10;
// With CfgSwitchK off the starting USER byte is 0xDF, which is all ones except bit 5.
constexpr std::uint8_t kUserByteKOn = 0xFF;
constexpr std::uint8_t kUserByteKOff = 0xDF;

// For example, kPair with select 2 gives 0x10 and with 5 gives 0x18; kBothOrNone with 3 gives
// 0x18.
std::uint8_t SelectLowBits(SelectLow rule, std::uint8_t select) {
  switch (rule) {
    case SelectLow::kNone: return 0;
    case SelectLow::kBothOrNone: return select != 0 ? kSelectLowBit3 | kSelectLowBit4 : 0;
    case SelectLow::kPair: break;
  }
  if (select == 0) return 0;
  if (select == 1) return kSelectLowBit3;
  if (select == 2) return kSelectLowBit4;
  return kSelectLowBit3 | kSelectLowBit4;
}

// The memory split field of CfgSelectHigh in the USER byte.
std::uint8_t MemorySplit(quirks::MemorySplit split, std::uint8_t user, std::uint8_t select) {
  constexpr unsigned kShift67 = 6;
  constexpr std::uint8_t kMask67 = 0xC0;
  constexpr std::uint8_t kLargest67 = 3;
  constexpr unsigned kShift57 = 5;
  constexpr std::uint8_t kMask57 = 0xE0;
  // Bits 7-5 for CfgSelectHigh 0..3; any other value gives 111.
  constexpr std::uint8_t kFields57[] = {0b110, 0b001, 0b011, 0b101};
  constexpr std::uint8_t kOther57 = 0b111;
  switch (split) {
    case quirks::MemorySplit::kNone: return user;
    case quirks::MemorySplit::kBits6To7: {
      // Values above 3 clamp to 3. For example, select 5 puts 3 << 6 = 0xC0 into bits 6-7.
      const std::uint8_t field = std::min(select, kLargest67);
      return static_cast<std::uint8_t>((user & ~kMask67) | (field << kShift67));
    }
    case quirks::MemorySplit::kBits5To7: {
      // For example, select 2 with user 0x1F gives 0x1F | (0b011 << 5) = 0x7F.
      const std::uint8_t field = select < std::size(kFields57) ? kFields57[select] : kOther57;
      return static_cast<std::uint8_t>((user & ~kMask57) | (field << kShift57));
    }
  }
  // Reached only for a split value outside the enum, and then the byte is left unchanged.
  return user;
}

// Builds the protection bytes, then the USER byte and its complement in item 0x01, then item 0x02
// from UserData, then the leading WriteProtect bytes into item 0x04.
std::uint32_t ComputeOptionBytes(const IspOptions& o, SeriesCode series, std::uint8_t type,
                                 ConfigItems& items) {
  const OptionByteRules& rules = RulesOf(quirks::OptionByteVariantOf(series, type));
  const ProtectionBytes protect = o.ReadProtect != 0 ? rules.read_protect_on : rules.read_protect_off;
  items.item01[kProtectByte0] = protect.byte0;
  // For single-byte variants byte 1 keeps the value as read.
  if (!rules.single_protection_byte) items.item01[kProtectByte1] = protect.byte1;

  // Starts from the USER byte as read, so bits that no rule touches keep the device's value.
  std::uint32_t user = items.item01[kUserByte];
  if (rules.user_byte_from_k) user = o.CfgSwitchK != 0 ? kUserByteKOn : kUserByteKOff;
  user = ApplyBits(user, rules.user_bits, o);
  // Bits 3-4 are cleared before the OR, so select 0 under kPair clears both. For example, user
  // 0xFF with select 1 gives 0xE7 | 0x08 = 0xEF.
  if (rules.select_low != SelectLow::kNone) {
    user = (user & ~std::uint32_t{kSelectLowBit3 | kSelectLowBit4}) | SelectLowBits(rules.select_low, o.CfgSelectLow);
  }
  // The split runs last, so under kBits5To7 it replaces whatever the switch bits left in bits 5-7.
  const auto user_byte = MemorySplit(quirks::MemorySplitOf(series, type), static_cast<std::uint8_t>(user),
                                     o.CfgSelectHigh);
  items.item01[kUserByte] = user_byte;
  // Byte 3 is recomputed from the final USER byte.
  items.item01[kUserComplement] = static_cast<std::uint8_t>(~user_byte);

  std::copy(std::begin(o.UserData), std::end(o.UserData), items.item02.begin());
  // These overwrite UserData bytes 1 and 3, so only bytes 0 and 2 of UserData take effect in these
  // variants.
  if (rules.item02_complements) {
    items.item02[1] = static_cast<std::uint8_t>(~items.item02[0]);
    items.item02[3] = static_cast<std::uint8_t>(~items.item02[2]);
  }
  // Bytes past item04_written stay as read. For example, a count of 2 keeps bytes 2-3.
  std::copy_n(std::begin(o.WriteProtect), rules.item04_written, items.item04.begin());
  return kOptionByteResult;
}

// ---- Configuration words ----

constexpr std::size_t kCfgWordByte0 = 0;
constexpr std::size_t kCfgWordByte1 = 1;
constexpr std::size_t kCfgWordByte2 = 2;
// A CfgWord of all ones counts as no word in ComputeWord16.
constexpr std::uint32_t kNoCfgWord = 0xFFFFFFFF;

// Item 0x02's boot options: bit 0 follows CfgSwitchG, bit 1 CfgMode.
constexpr std::uint8_t kBootOptionG = 0x01;
constexpr std::uint8_t kBootOptionMode = 0x02;
constexpr std::uint8_t kBootOptionBits = kBootOptionG | kBootOptionMode;

// Sets (on) or clears (off) `bits` of `byte`.
std::uint8_t WithBits(std::uint8_t byte, std::uint8_t bits, bool on) {
  // Bits outside `bits` keep their value.
  return static_cast<std::uint8_t>(on ? (byte | bits) : (byte & ~bits));
}

// Bit 0 set by CfgSwitchG, bit 1 set by CfgMode 1.
std::uint8_t BootOptionsSetBySwitches(const IspOptions& o, std::uint8_t byte) {
  // Only bits 0 and 1 change; a switch that is off clears its bit.
  byte = WithBits(byte, kBootOptionG, o.CfgSwitchG != 0);
  return WithBits(byte, kBootOptionMode, o.CfgMode == kCfgModeSelected);
}

// Bits 0-15 of the word are item 0x04 bytes 0-1, read little-endian.
std::uint16_t Word16(const ConfigItems& items) { return pelmar::get_u16le(items.item04, 0); }
void SetWord16(ConfigItems& items, std::uint32_t word) {
  // Only the low 16 bits are stored, and bytes 2-3 of item 0x04 are left alone.
  pelmar::put_u16le(items.item04, 0, static_cast<std::uint16_t>(word));
}
constexpr std::size_t kWord24Bytes = 3;
// Byte 3 of item 0x04 is masked off, so only bytes 0-2 form the word.
std::uint32_t Word24(const ConfigItems& items) { return pelmar::get_u32le(items.item04, 0) & 0xFFFFFF; }

// Little-endian, so bytes[0] is the lowest byte of CfgWord.
std::array<std::uint8_t, 4> CfgWordBytes(const IspOptions& o) {
  std::array<std::uint8_t, 4> bytes{};
  pelmar::put_u32le(bytes, 0, o.CfgWord);
  return bytes;
}

// The first byte of the network module's address, carried in item 0x02.
void PutNetModuleByte(const IspOptions& o, SeriesCode series, std::uint8_t type, ConfigItems& items) {
  constexpr unsigned kHighShift = 6;
  constexpr std::uint8_t kHighMark = 0x50;
  constexpr unsigned kLowFactor = 4;
  const std::uint8_t h = o.NetModuleMac[0];
  // Nothing changes when the first address byte is 0 or the quirk does not apply; only
  // NetModuleMac[0] is used.
  if (h == 0 || !quirks::CarriesNetModuleByte(series, type)) return;
  // Byte 3 takes the complement of byte 0, so callers must set byte 0 before this runs.
  items.item02[3] = static_cast<std::uint8_t>(~items.item02[0]);
  // For example, h = 0xC5 gives byte 1 = (4 * 0xC5) & 0xFF = 0x14 and byte 2 = (0xC5 >> 6) | 0x50
  // = 0x53.
  items.item02[1] = static_cast<std::uint8_t>(kLowFactor * h);
  items.item02[2] = static_cast<std::uint8_t>((h >> kHighShift) | kHighMark);
}

// Read protection on clears bit 15; the other four switches set their bits.
constexpr SwitchBit kWord11Bits[] = {{0x8000, Switch::ReadProtect, Polarity::kClear},
                                     {0x2000, Switch::A, Polarity::kSet},
                                     {0x1000, Switch::B, Polarity::kSet},
                                     {0x0800, Switch::C, Polarity::kSet},
                                     {0x0400, Switch::D, Polarity::kSet}};
// In this set C drives 0x1000, the bit that B drives in kWord11Bits, and B and D play no part.
constexpr SwitchBit kWord11TwoSwitchBits[] = {{0x8000, Switch::ReadProtect, Polarity::kClear},
                                              {0x1000, Switch::C, Polarity::kSet},
                                              {0x2000, Switch::A, Polarity::kSet}};

std::uint32_t ComputeWord11(const IspOptions& o, std::uint8_t descriptor_type, ConfigItems& items) {
  constexpr std::uint16_t kCfgWordMark = 0xA857;
  const std::span<const SwitchBit> bits =
      quirks::HasTwoSwitchWord(descriptor_type) ? std::span<const SwitchBit>(kWord11TwoSwitchBits) : kWord11Bits;
  const std::uint32_t word = ApplyBits(Word16(items), bits, o);
  SetWord16(items, word);
  if (o.CfgWordEnable != 0) {
    const auto cfg = CfgWordBytes(o);
    // Example: CfgWord 0x1234 gives item 0x01 = 57 A8 12 34, the mark little-endian and then the
    // two low bytes of CfgWord high byte first.
    pelmar::put_u16le(items.item01, 0, kCfgWordMark);
    items.item01[2] = cfg[kCfgWordByte1];
    items.item01[3] = cfg[kCfgWordByte0];
  } else {
    items.item01.fill(kAllOnes);
  }
  // The fill comes first so that boot-option bits start as ones and a switch that is off clears
  // its bit.
  items.item02.fill(kAllOnes);
  items.item02[0] = BootOptionsSetBySwitches(o, items.item02[0]);
  return word;
}

// Unlike word 0x11, read protection sets bit 15 here.
constexpr SwitchBit kWord12Bits[] = {{0x8000, Switch::ReadProtect, Polarity::kSet},
                                     {0x2000, Switch::A, Polarity::kSet},
                                     {0x1000, Switch::C, Polarity::kSet}};

std::uint32_t ComputeWord12(const IspOptions& o, std::uint8_t type, std::uint8_t descriptor_type,
                            ConfigItems& items) {
  constexpr std::uint32_t kSelectMask = 0x7;
  constexpr std::uint32_t kDirectMask = 0xF007;
  constexpr std::uint32_t kDirectMark = 0x200;
  constexpr std::uint8_t kLargestSelect = 7;
  constexpr std::uint32_t kType43LowBit = 0x1;
  constexpr std::uint32_t kType43HighBit = 0x4;
  // Descriptors without the series 0x12 word get the current word back, and their items are left
  // as read.
  if (!quirks::HasSeries12Word(descriptor_type)) return Word16(items);
  std::uint32_t word = ApplyBits(Word16(items), kWord12Bits, o);
  const std::uint8_t low = o.CfgSelectLow;
  switch (quirks::Series12SelectOf(type)) {
    case quirks::Series12Select::kDirect: {
      const std::uint32_t select = low >= 1 && low <= kLargestSelect ? low : 0;
      // Example: word 0xFFFF with low 3 gives 0xFFFB, masked to 0xF003, plus the mark 0xF203. A
      // low of 0 or above 7 puts 0 in the field.
      word = (((word & ~kSelectMask) | select) & kDirectMask) | kDirectMark;
      break;
    }
    // Only CfgSelectLow 1 and CfgSelectHigh 1 set bits here; any other value leaves the bit
    // cleared.
    case quirks::Series12Select::kType43:
      word &= ~kSelectMask;
      if (low == 1) word |= kType43LowBit;
      if (o.CfgSelectHigh == 1) word |= kType43HighBit;
      break;
    case quirks::Series12Select::kListed: {
      // 0 stays 0, 1..6 count one up, any other value gives 1.
      const std::uint32_t select = low == 0 ? 0u : low < kLargestSelect ? low + 1u : 1u;
      word = (word & ~kSelectMask) | select;
      break;
    }
  }
  SetWord16(items, word);
  // Unless the quirk keeps them, items 0x01 and 0x02 are zeroed, so item 0x01 bytes 0-1 end as 0
  // and the boot bits start cleared.
  if (!quirks::KeepsOptionItemsAsRead(type)) {
    items.item01.fill(0);
    items.item02.fill(0);
  }
  // Unlike word 0x11, no mark is written, and bytes 0-1 keep their value.
  if (o.CfgWordEnable != 0) {
    const auto cfg = CfgWordBytes(o);
    items.item01[2] = cfg[kCfgWordByte1];
    items.item01[3] = cfg[kCfgWordByte0];
  }
  // Here the switches clear the bits.
  const bool g_clears = o.CfgSwitchG != 0 && !quirks::LacksBootOptionBits(type);
  items.item02[0] = WithBits(items.item02[0], kBootOptionG, !g_clears);
  items.item02[0] = WithBits(items.item02[0], kBootOptionMode, o.CfgMode != kCfgModeSelected);
  return word;
}

// All masks sit in the low byte, so the high byte of the word keeps its value as read.
constexpr SwitchBit kWord16Bits[] = {{0x80, Switch::ReadProtect, Polarity::kClear},
                                     {0x20, Switch::A, Polarity::kSet},
                                     {0x08, Switch::C, Polarity::kSet},
                                     {0x10, Switch::H, Polarity::kSet},
                                     {0x40, Switch::I, Polarity::kSet}};

std::uint32_t ComputeWord16(const IspOptions& o, SeriesCode series, std::uint8_t type, ConfigItems& items) {
  constexpr std::uint8_t kCfgWordMark = 0x24;
  const std::uint32_t word = ApplyBits(Word16(items), kWord16Bits, o);
  SetWord16(items, word);
  // Both conditions must hold; otherwise item 0x01 becomes all ones.
  if (o.CfgWordEnable != 0 && o.CfgWord != kNoCfgWord) {
    const auto cfg = CfgWordBytes(o);
    // Here the CfgWord bytes go lowest first after the mark. For example, 0x00ABCDEF gives 24 EF
    // CD AB.
    items.item01 = {kCfgWordMark, cfg[kCfgWordByte0], cfg[kCfgWordByte1], cfg[kCfgWordByte2]};
  } else {
    items.item01.fill(kAllOnes);
  }
  items.item02.fill(kAllOnes);
  items.item02[0] = BootOptionsSetBySwitches(o, items.item02[0]);
  // This must follow the boot-option step, because byte 3 takes the complement of the final byte
  // 0.
  PutNetModuleByte(o, series, type, items);
  return word;
}

constexpr SwitchBit kWord24Bits[] = {{0x10, Switch::A, Polarity::kSet},
                                     {0x08, Switch::C, Polarity::kSet},
                                     {0x20, Switch::O, Polarity::kSet},
                                     {0x40, Switch::I, Polarity::kSet}};

std::uint32_t ComputeWord24(const IspOptions& o, SeriesCode series, std::uint8_t type, ConfigItems& items) {
  constexpr std::uint8_t kProtectedTop = 0xFF;
  constexpr std::uint8_t kUnprotectedTop = 0xA3;
  // Byte 2 is set before the word is read, and since no kWord24Bits mask touches bits 16-23 it
  // survives into the result.
  items.item04[kCfgWordByte2] = o.ReadProtect != 0 ? kProtectedTop : kUnprotectedTop;
  const std::uint32_t word = ApplyBits(Word24(items), kWord24Bits, o);
  std::array<std::uint8_t, 4> bytes{};
  pelmar::put_u32le(bytes, 0, word);
  // Only three bytes are written back, so byte 3 of item 0x04 stays as read.
  std::copy_n(bytes.begin(), kWord24Bytes, items.item04.begin());
  items.item02.fill(kAllOnes);
  // Only bit 0 follows a switch here; bit 1 stays set from the fill.
  items.item02[0] = WithBits(items.item02[0], kBootOptionG, o.CfgSwitchG != 0);
  PutNetModuleByte(o, series, type, items);
  return word;
}

// Read protection on clears bit 7; P, Q and R set bits 29, 4 and 5.
constexpr SwitchBit kWord32Type65Bits[] = {{0x80, Switch::ReadProtect, Polarity::kClear},
                                           {1u << 29, Switch::P, Polarity::kSet},
                                           {1u << 4, Switch::Q, Polarity::kSet},
                                           {1u << 5, Switch::R, Polarity::kSet}};
constexpr SwitchBit kWord32Type66Bits[] = {{0x20, Switch::SerialBootLines, Polarity::kSet},
                                           {0x10, Switch::C, Polarity::kSet}};

std::uint32_t ComputeWord32(const IspOptions& o, std::uint8_t type, ConfigItems& items) {
  constexpr std::uint32_t kAlwaysSet = 0x40;
  constexpr std::uint32_t kUnprotected = 0x80;
  constexpr std::uint32_t kProtectedKeeps = 0x7F;
  constexpr std::uint32_t kType66Set = 0x205;
  constexpr std::uint32_t kSplitLow = 1u << 30;
  constexpr std::uint32_t kSplitHigh = 1u << 31;
  constexpr std::uint32_t kOtherBase = 0x40000000;
  constexpr std::uint32_t kOtherUnprotected = 0x00FFF000;
  constexpr std::uint32_t kOtherE = 1u << 29;
  constexpr std::uint32_t kOtherBootLines = 1u << 28;
  constexpr std::uint32_t kType1xProtected = 0xA55AA55A;
  constexpr std::uint32_t kType1xUnprotected = 0xF5F5F5F5;
  constexpr std::uint32_t kFixedItem02 = 0xFFFFFFF2;

  // The type 0x65 and type 0x66 rules start from item 0x04 as read; kOther ignores it.
  std::uint32_t word = pelmar::get_u32le(items.item04, 0);
  switch (quirks::Series10RuleOf(type)) {
    case quirks::Series10Rule::kType65:
      // Bit 6 is forced on before the switches apply.
      word = ApplyBits(word | kAlwaysSet, kWord32Type65Bits, o);
      // CfgSelectHigh 0 clears bits 30-31, 1 sets only bit 30, and 2 or more sets bit 31 and
      // leaves bit 30 as it was.
      if (o.CfgSelectHigh == 0) {
        word &= ~(kSplitLow | kSplitHigh);
      } else if (o.CfgSelectHigh == 1) {
        word = (word | kSplitLow) & ~kSplitHigh;
      } else {
        word |= kSplitHigh;
      }
      pelmar::put_u32le(items.item04, 0, word);
      // This returns early, so TakesFixedItem02 is never consulted for this rule.
      items.item02[0] = WithBits(items.item02[0], kBootOptionMode, o.CfgMode == kCfgModeSelected);
      items.item02[3] = static_cast<std::uint8_t>(~items.item02[0]);
      return word;
    case quirks::Series10Rule::kType1x:
      // The word comes from the fill of item 0x04, so this rule returns 0xFFFFFFFF.
      pelmar::put_u32le(items.item01, 0, o.ReadProtect != 0 ? kType1xProtected : kType1xUnprotected);
      items.item02.fill(kAllOnes);
      items.item04.fill(kAllOnes);
      return pelmar::get_u32le(items.item04, 0);
    case quirks::Series10Rule::kType66:
      // With protection on only bits 0-6 survive, which clears bit 7 and everything above; with it
      // off bit 7 is set.
      word = o.ReadProtect != 0 ? (word & kProtectedKeeps) : (word | kUnprotected);
      // 0x205 is ORed in after the switches, so bits 0, 2 and 9 always end set.
      word = ApplyBits(word | kAlwaysSet, kWord32Type66Bits, o) | kType66Set;
      break;
    case quirks::Series10Rule::kOther:
      // Example: protection off, E on and boot lines off give 0x40000000 | 0x00FFF000 | 0x20000000
      // = 0x60FFF000.
      word = kOtherBase;
      if (o.ReadProtect == 0) word |= kOtherUnprotected;
      if (o.CfgSwitchE != 0) word |= kOtherE;
      if (o.SerialBootLines != 0) word |= kOtherBootLines;
      break;
  }
  pelmar::put_u32le(items.item04, 0, word);
  if (quirks::TakesFixedItem02(type)) pelmar::put_u32le(items.item02, 0, kFixedItem02);
  return word;
}

// ---- Checks ----

unsigned U(std::uint8_t b) { return b; }

// Compares only two byte positions; on a mismatch it reports the two written bytes and then the
// two read bytes.
bool BytesMatch(MessageId id, const std::array<std::uint8_t, 4>& written, const std::array<std::uint8_t, 4>& read,
                std::size_t first, std::size_t second) {
  if (written[first] == read[first] && written[second] == read[second]) return true;
  SendMessage(MessageKind::Error, id, U(written[first]), U(written[second]), U(read[first]), U(read[second]));
  return false;
}

bool OptionBytesMatch(SeriesCode series, std::uint8_t type, const ConfigItems& written, const ConfigItems& read) {
  const OptionByteRules& rules = RulesOf(quirks::OptionByteVariantOf(series, type));
  // Only protection byte 0 and the USER byte are compared; bytes 1 and 3 are not.
  if (!BytesMatch(MessageId::VerifyBitError1, written.item01, read.item01, kProtectByte0, kUserByte)) return false;
  if (!BytesMatch(MessageId::VerifyBitError2, written.item02, read.item02, 0, 2)) return false;
  // The table holds 2 or 4 here, so 2 compares bytes 0-1 and 4 compares the whole item.
  if (rules.item04_checked < written.item04.size()) {
    return BytesMatch(MessageId::VerifyBitError3Pair, written.item04, read.item04, 0, 1);
  }
  if (written.item04 == read.item04) return true;
  const auto& w = written.item04;
  const auto& r = read.item04;
  SendMessage(MessageKind::Error, MessageId::VerifyBitError3, U(w[0]), U(w[1]), U(w[2]), U(w[3]), U(r[0]), U(r[1]),
              U(r[2]), U(r[3]));
  return false;
}

// Bits in `ignored` are masked out of both values before the compare.
bool WordMatches(MessageId id, std::uint32_t written, std::uint32_t read, std::uint32_t ignored = 0) {
  if ((written & ~ignored) == (read & ~ignored)) return true;
  SendMessage(MessageKind::Error, id, written, read);
  return false;
}

// Only bits 0-1 of item 0x02 byte 0 are compared.
bool BootOptionsMatch(const ConfigItems& written, const ConfigItems& read) {
  if ((written.item02[0] & kBootOptionBits) == (read.item02[0] & kBootOptionBits)) return true;
  SendMessage(MessageKind::Error, MessageId::ConfigBitError, U(written.item02[0]), U(read.item02[0]));
  return false;
}

}  // namespace

// The three arrays are copied, so edits to the result do not reach the slot until StoreItems runs.
ConfigItems ItemsOf(const IspDeviceSlot& slot) { return {slot.CfgItem01, slot.CfgItem02, slot.CfgItem04}; }

void StoreItems(IspDeviceSlot& slot, const ConfigItems& items) {
  slot.CfgItem01 = items.item01;
  slot.CfgItem02 = items.item02;
  slot.CfgItem04 = items.item04;
}

// The three arrays go to the device command as raw pointers, and its result is returned.
bool WriteItems(IspDeviceSlot& slot, const ConfigItems& items) {
  return CmdWriteConfig(slot, items.item01.data(), items.item02.data(), items.item04.data());
}

// The two trailing outputs are passed as null.
bool ReadItems(IspDeviceSlot& slot, ConfigItems& items) {
  return CmdReadConfig(slot, items.item01.data(), items.item02.data(), items.item04.data(), nullptr, nullptr);
}

std::uint32_t ComputeItems(const IspOptions& options, SeriesCode series_code, std::uint8_t type,
                           std::uint8_t descriptor_type, ConfigItems& items) {
  // descriptor_type is used only by the word 0x11 and 0x12 routines.
  switch (quirks::ConfigFamilyOf(series_code, type)) {
    case ConfigFamily::kOptionBytes: return ComputeOptionBytes(options, series_code, type, items);
    case ConfigFamily::kWord11: return ComputeWord11(options, descriptor_type, items);
    case ConfigFamily::kWord12: return ComputeWord12(options, type, descriptor_type, items);
    case ConfigFamily::kWord16: return ComputeWord16(options, series_code, type, items);
    case ConfigFamily::kWord24: return ComputeWord24(options, series_code, type, items);
    case ConfigFamily::kWord32: return ComputeWord32(options, type, items);
    // kNone leaves the items unchanged and returns 0xFFFF.
    case ConfigFamily::kNone: break;
  }
  return kOptionByteResult;
}

bool ConfigMatches(SeriesCode series_code, std::uint8_t type, const ConfigItems& written, const ConfigItems& read) {
  constexpr std::uint32_t kWord12Ignored = 0x1;  // bit 0 of a series 0x12 word is not compared
  switch (quirks::ConfigFamilyOf(series_code, type)) {
    case ConfigFamily::kOptionBytes: return OptionBytesMatch(series_code, type, written, read);
    case ConfigFamily::kWord11:
    case ConfigFamily::kWord16:
      return WordMatches(MessageId::VerifyWordError, Word16(written), Word16(read)) &&
             BootOptionsMatch(written, read);
    case ConfigFamily::kWord12:
      return WordMatches(MessageId::VerifyWordError, Word16(written), Word16(read), kWord12Ignored) &&
             (quirks::LacksBootOptionBits(type) || BootOptionsMatch(written, read));
    case ConfigFamily::kWord24:
      return WordMatches(MessageId::VerifyWord24Error, Word24(written), Word24(read)) &&
             BootOptionsMatch(written, read);
    // These two families are never compared and always count as a match.
    case ConfigFamily::kWord32:
    case ConfigFamily::kNone: break;
  }
  return true;
}

ConfigResult ComputeConfig(IspDeviceSlot& slot) {
  const IspLibraryState& state = IspState();
  // With no current chip the descriptor type is 0.
  const std::uint8_t descriptor_type = state.current_chip != nullptr ? state.current_chip->ChipType : 0;
  const ConfigItems read = ItemsOf(slot);
  // A copy of the read items, so `read` stays available for the compare.
  ConfigItems items = read;
  const std::uint32_t value = ComputeItems(state.options, slot.SeriesCode, slot.ChipType, descriptor_type, items);
  // In verify-only mode the computed items are only compared and the slot is not changed; a
  // mismatch has already been reported by SendMessage, and the empty result is returned.
  if (state.verify_only.load()) {
    if (!ConfigMatches(slot.SeriesCode, slot.ChipType, items, read)) return {};
  } else {
    // Otherwise the computed items replace the read ones in the slot.
    StoreItems(slot, items);
  }
  return {true, value};
}

}  // namespace trelvi
