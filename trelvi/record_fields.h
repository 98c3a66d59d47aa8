// The fields of the library's option record that --set FIELD=VALUE writes,
// by their names in the header (CfgSwitchA, CfgSelectLow, UserData, ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run_options.h"
#include "trelviisp/isp_api.h"

namespace trelvi::cli {

// Reads "FIELD=VALUE": numbers in decimal or 0x hex within the field's
// width, 4-byte fields as 8 hex digits (UserData=00FF00FF), addresses as
// dotted IPv4. Empty optional and `error` set for anything else.
std::optional<FieldSetting> ParseFieldSetting(std::string_view text, std::string& error);

// The names --set takes, for the help text.
std::string SettableFieldNames();

// Writes the setting into the record.
void ApplyFieldSetting(IspOptions& options, const FieldSetting& setting);

}  // namespace trelvi::cli
