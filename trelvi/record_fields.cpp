/*
 * Turns one --set FIELD=VALUE argument into a FieldSetting and writes it into an IspOptions
 * record. kFields maps each settable member name to its byte offset in the record and to a kind,
 * and the kind picks both the parser and the byte width. ParseFieldSetting looks the name up in
 * that table and parses the value into the bytes the member holds. ApplyFieldSetting later copies
 * those bytes at the offset, and SettableFieldNames lists the same table for the error text.
 */
#include "record_fields.h"

#include <cstddef>
#include <cstring>

#include "numbers.h"

namespace trelvi::cli {

namespace {

enum class FieldKind { kSwitch32, kByte, kBytes4, kIpv4 };

struct Field {
  std::string_view name;
  std::size_t offset;
  FieldKind kind;
};

// #name makes the --set name exactly the member's spelling, and offsetof gives where that member's
// bytes start inside IspOptions.
#define TRELVI_FIELD(name, kind) {#name, offsetof(IspOptions, name), FieldKind::kind}
constexpr Field kFields[] = {
    TRELVI_FIELD(CfgSwitchA, kSwitch32),       TRELVI_FIELD(CfgSwitchB, kSwitch32),
    TRELVI_FIELD(CfgSwitchC, kSwitch32),       TRELVI_FIELD(CfgSwitchD, kSwitch32),
    TRELVI_FIELD(RunAfterEnd, kSwitch32),      TRELVI_FIELD(CfgSwitchE, kSwitch32),
    TRELVI_FIELD(SerialBootLines, kSwitch32),  TRELVI_FIELD(CfgSwitchF, kSwitch32),
    TRELVI_FIELD(ReadProtect, kSwitch32),      TRELVI_FIELD(PortGpioControl, kSwitch32),
    TRELVI_FIELD(CfgWordEnable, kSwitch32),    TRELVI_FIELD(CfgWord, kSwitch32),
    TRELVI_FIELD(CfgSwitchG, kSwitch32),       TRELVI_FIELD(CfgMode, kByte),
    TRELVI_FIELD(EraseWholeFlash, kSwitch32),  TRELVI_FIELD(NetMcuParamA, kIpv4),
    TRELVI_FIELD(NetMcuParamB, kIpv4),         TRELVI_FIELD(CfgSelectLow, kByte),
    TRELVI_FIELD(CfgSwitchH, kSwitch32),       TRELVI_FIELD(CfgSwitchI, kSwitch32),
    TRELVI_FIELD(CfgSwitchJ, kSwitch32),       TRELVI_FIELD(CfgSwitchK, kSwitch32),
    TRELVI_FIELD(CfgSwitchL, kSwitch32),       TRELVI_FIELD(CfgSwitchM, kSwitch32),
    TRELVI_FIELD(CfgSwitchN, kSwitch32),       TRELVI_FIELD(CfgSwitchO, kSwitch32),
    TRELVI_FIELD(UserData, kBytes4),           TRELVI_FIELD(WriteProtect, kBytes4),
    TRELVI_FIELD(CfgSwitchP, kSwitch32),       TRELVI_FIELD(CfgSwitchQ, kSwitch32),
    TRELVI_FIELD(CfgSwitchR, kSwitch32),       TRELVI_FIELD(CfgSelectHigh, kByte),
    TRELVI_FIELD(SerialDownloadBaud, kSwitch32),
};
#undef TRELVI_FIELD

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax8 = 0xFF;
constexpr std::size_t kWordBytes = 4;

// Lowest byte first: 0x12345678 with width 4 gives 78 56 34 12. Bits beyond the width are dropped,
// but the maximum given to ParseUnsigned already keeps the value within it.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value, std::size_t width) {
  std::vector<std::uint8_t> bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace

std::optional<FieldSetting> ParseFieldSetting(std::string_view text, std::string& error) {
  const auto eq = text.find('=');
  const std::string_view name = text.substr(0, eq);
  const Field* field = nullptr;
  for (const Field& f : kFields) {
    if (f.name == name) field = &f;
  }
  // Without '=' the whole text is taken as the name, so even a known name given alone ends here.
  if (eq == std::string_view::npos || field == nullptr) {
    error = "--set takes FIELD=VALUE with FIELD one of: " + SettableFieldNames();
    return std::nullopt;
  }
  const std::string_view value = text.substr(eq + 1);
  FieldSetting setting{field->offset, {}};
  switch (field->kind) {
    case FieldKind::kSwitch32:
      if (auto v = ParseUnsigned(value, kMax32)) setting.bytes = LittleEndian(*v, kWordBytes);
      break;
    case FieldKind::kByte:
      if (auto v = ParseUnsigned(value, kMax8)) setting.bytes = LittleEndian(*v, 1);
      break;
    case FieldKind::kBytes4:
      // Only exactly four bytes are taken: "00FF00" parses as hex but is refused, which leaves
      // bytes empty.
      if (auto v = ParseHexBytes(value); v && v->size() == kWordBytes) setting.bytes = *v;
      break;
    case FieldKind::kIpv4:
      // First octet first, as a socket address holds it.
      if (auto v = ParseIpv4(value)) {
        setting.bytes.resize(kWordBytes);
        std::memcpy(setting.bytes.data(), &*v, kWordBytes);
      }
      break;
  }
  // Empty bytes is the only sign that the value did not parse for the field's kind.
  if (setting.bytes.empty()) {
    const char* form = field->kind == FieldKind::kBytes4 ? "4 bytes as 8 hex digits"
                       : field->kind == FieldKind::kIpv4 ? "a dotted IPv4 address"
                       : field->kind == FieldKind::kByte ? "a number 0-255"
                                                         : "a number 0-4294967295";
    error = "--set " + std::string(name) + " takes " + form + ", not \"" + std::string(value) + "\"";
    return std::nullopt;
  }
  return setting;
}

std::string SettableFieldNames() {
  std::string names;
  for (const Field& f : kFields) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

// Expects a setting made by ParseFieldSetting, whose offset and byte count match one member listed
// in kFields.
void ApplyFieldSetting(IspOptions& options, const FieldSetting& setting) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(&options) + setting.offset, setting.bytes.data(),
              setting.bytes.size());
}

}  // namespace trelvi::cli
