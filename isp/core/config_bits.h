// The configuration computation: the switches of the options turned into the
// three writable configuration items (0x01, 0x02, 0x04) of a chip, family by
// family, and the checks that compare items to be written with items read.
// The family follows the series code and chip type the chip reported.
#pragma once

#include <array>
#include <cstdint>

#include "isp/core/device_slot.h"
#include "isp/core/series.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

// The value ComputeConfig stands in for a failed computation.
inline constexpr std::uint32_t kConfigFailure = 0x1005;

// The three writable configuration items, four bytes each.
struct ConfigItems {
  std::array<std::uint8_t, 4> item01{};
  std::array<std::uint8_t, 4> item02{};
  std::array<std::uint8_t, 4> item04{};
  bool operator==(const ConfigItems&) const = default;
};

ConfigItems ItemsOf(const IspDeviceSlot& slot);
void StoreItems(IspDeviceSlot& slot, const ConfigItems& items);

// Writes the three items to the device (CmdWriteConfig).
bool WriteItems(IspDeviceSlot& slot, const ConfigItems& items);

// Reads the three items back from the device (CmdReadConfig).
bool ReadItems(IspDeviceSlot& slot, ConfigItems& items);

// What ComputeConfig gives: `ok` tells success apart, since a configuration
// word may itself equal kConfigFailure; `value` is the family's result (the
// configuration word, 0xFFFF for the option-byte families) or kConfigFailure.
struct ConfigResult {
  bool ok = false;
  std::uint32_t value = kConfigFailure;
};

// Computes the items of the device in `slot` (its items read into the slot)
// from the stored options. Normally the slot's items become the values to be
// written; with the verify-only flag set they are compared with what was
// read instead, and a difference is reported (message) as a failure.
ConfigResult ComputeConfig(IspDeviceSlot& slot);

// The computation itself: rewrites `items` (as read) for a chip that reported
// `series_code` and `type`, selected as a row of `descriptor_type`; returns
// the family's result.
std::uint32_t ComputeItems(const IspOptions& options, SeriesCode series_code, std::uint8_t type,
                           std::uint8_t descriptor_type, ConfigItems& items);

// Compares items written (or to be written) with items read as the chip's
// family checks them; sends the family's message for the first difference
// and returns false.
bool ConfigMatches(SeriesCode series_code, std::uint8_t type, const ConfigItems& written,
                   const ConfigItems& read);

}  // namespace trelvi
