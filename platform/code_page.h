// Code page 936 at the program's outside boundaries: LCD texts, script files,
// script names and the ISP library's Chinese messages. Inside, text is UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmar {

// UTF-8 -> code page 936. A character the code page lacks (or a broken UTF-8
// sequence) becomes '?'.
std::string Utf8ToCp936(std::string_view utf8);

// Code page 936 -> UTF-8. A byte that starts no valid character becomes U+FFFD.
std::string Cp936ToUtf8(std::string_view cp936);

// Code page 936 -> UTF-16, with the same replacement rule.
std::u16string Cp936ToUtf16(std::string_view cp936);

// The length of the longest prefix of `cp936` that is at most `max_bytes`
// long and does not end inside a double-byte character.
std::size_t Cp936CutLength(std::string_view cp936, std::size_t max_bytes);

// Number of bytes `utf8` takes in code page 936.
inline std::size_t Cp936Length(std::string_view utf8) { return Utf8ToCp936(utf8).size(); }

}  // namespace pelmar
