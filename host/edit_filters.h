// What the digits-only and upper-case edits let in, whether typed or pasted.
#pragma once

#include <string>
#include <string_view>

namespace pelmar::host {

// The decimal digits of `text`, in order (an edit that takes digits only).
std::string KeepDigits(std::string_view text);

// `text` with a-z made capitals (the upper-case VID/PID edit); other bytes,
// UTF-8 sequences included, stay as they are.
std::string UpperCaseLetters(std::string_view text);

}  // namespace pelmar::host
