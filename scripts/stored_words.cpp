/*
 * Holds one process-wide reader of stored script words, empty at program start; setting one
 * replaces the last, and reads give nothing while it is empty.
 */
#include "scripts/stored_words.h"

#include <utility>

namespace pelmar {

namespace {

StoredWordsSource& Source() {
  static StoredWordsSource source;
  return source;
}

}  // namespace

void SetStoredWordsSource(StoredWordsSource source) { Source() = std::move(source); }

bool CanReadStoredWords() { return static_cast<bool>(Source()); }

std::optional<std::vector<ScriptWord>> ReadStoredWords(std::uint32_t address, std::uint32_t count) {
  if (!Source()) return std::nullopt;
  return Source()(address, count);
}

}  // namespace pelmar
