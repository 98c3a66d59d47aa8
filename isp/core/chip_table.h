// The chip descriptor table: the 69 chips the library knows, their flash
// sizes, and the series code and chip type the identify request carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isp/core/series.h"

namespace trelvi {

inline constexpr std::size_t kChipCount = 69;

// One row. The two sizes are adjusted in place by the programming run once it
// has identified some chips, and keep the adjusted value.
struct ChipDescriptor {
  const char* Name = "";           // our own short display name
  std::uint32_t CodeFlashSize = 0;  // bytes
  std::uint32_t DataFlashSize = 0;  // bytes; 0 = no data flash
  trelvi::SeriesCode SeriesCode{};  // as the bootloader reports it
  std::uint8_t ChipType = 0;        // sent in the identify request
  std::int16_t ModelCode = -1;      // the type that selects the row by type alone, -1 none
};

// Fills the table in the library state with its 69 rows. Returns 1.
int BuildChipTable();

// The first row whose selection rule holds for the caller's series number
// (0..18) and chip type, or nullptr.
ChipDescriptor* FindChip(SeriesNumber series, std::uint8_t type);

}  // namespace trelvi
