// The two names of a chip's series, as two types so that the compiler
// refuses one where the other is meant: the series number a caller gives in
// IspOptions.ChipSeries (0..18), and the series code a bootloader reports
// (0x10..0x2F). Trelvi_SetIspOption turns the number into the code, and the
// stored options keep the code in the same byte.
#pragma once

#include <cstdint>

#include "trelviisp/isp_api.h"

namespace trelvi {

enum class SeriesNumber : std::uint8_t {};
enum class SeriesCode : std::uint8_t {};

constexpr std::uint8_t Raw(SeriesNumber number) { return static_cast<std::uint8_t>(number); }
constexpr std::uint8_t Raw(SeriesCode code) { return static_cast<std::uint8_t>(code); }

// The series number of options as a caller gives them.
constexpr SeriesNumber GivenSeriesNumber(const IspOptions& given) { return SeriesNumber{given.ChipSeries}; }

// The series code of the stored options.
constexpr SeriesCode StoredSeriesCode(const IspOptions& stored) { return SeriesCode{stored.ChipSeries}; }
constexpr void SetStoredSeriesCode(IspOptions& stored, SeriesCode code) { stored.ChipSeries = Raw(code); }

}  // namespace trelvi
