// The decimal reading every edit and script line uses: leading white space,
// an optional sign, digits up to the first other character; no digits give 0,
// values beyond the signed 32-bit range stop at the nearest bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmar {

struct DecimalRead {
  std::int32_t value;
  std::size_t end;  // offset of the first character after the digits (or where reading stopped)
};

// Reads from the start of `text`; never looks past its end.
DecimalRead ReadDecimal(std::string_view text);

// Same as ReadDecimal(text).value: the atoi of the original platform.
inline std::int32_t Atoi(std::string_view text) { return ReadDecimal(text).value; }

// The low 16 bits of a number as a signed value (40000 -> -25536).
inline std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

}  // namespace pelmar
