// Where the words of a stored script can be read back from. The box has no
// command that sends script data back: its store commands write data and
// read only the directory. So a real box is no source; the virtual box of
// --simulate is one, read beside the protocol (the host sends nothing for it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "scripts/script_compiler.h"

namespace pelmar {

// Reads `count` words from store address `address`; nothing when they cannot be read.
using StoredWordsSource =
    std::function<std::optional<std::vector<ScriptWord>>(std::uint32_t address, std::uint32_t count)>;

// Sets the source (an empty one for none, as at program start).
void SetStoredWordsSource(StoredWordsSource source);

// True when a source is set.
bool CanReadStoredWords();

// The words from the source; nothing without one or when it cannot read them.
std::optional<std::vector<ScriptWord>> ReadStoredWords(std::uint32_t address, std::uint32_t count);

}  // namespace pelmar
