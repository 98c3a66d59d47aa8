// The box's store directory: a 24-byte header and one 32-byte entry per
// group, all fields 32-bit little-endian except the 12-byte name. The
// structs mirror the wire layout (asserted below); the bytes travel through
// DirectoryToBytes / DirectoryFromBytes, field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelmar {

inline constexpr int kScriptGroupCount = 5;
inline constexpr std::size_t kScriptNameBytes = 12;    // the Name field
inline constexpr std::size_t kScriptNameMaxText = 10;  // what this program writes into it

struct ScriptGroupEntry {
  std::uint32_t onoff;      // trigger combination: list position + 1, 0 for none
  std::uint32_t StartAddr;  // store address of the group's script
  std::uint32_t length;     // script length in words, a multiple of 32
  std::uint32_t AfterRun;   // 0 wait for the trigger to end, 1 loop
  std::uint32_t InUse;      // non-zero when the group holds a script
  std::array<std::uint8_t, kScriptNameBytes> Name;  // code page 936, ends at a zero byte or the field
};

struct ScriptDirectory {
  std::uint32_t reserved;      // written back as read
  std::uint32_t VID;
  std::uint32_t PID;
  std::uint32_t Rom;           // store size in bytes
  std::uint32_t Used;          // bytes in use; the next script goes here
  std::uint32_t SwitchCombos;  // previous, next, pause/run combinations in bytes 0, 1, 2
  std::array<ScriptGroupEntry, kScriptGroupCount> groups;  // groups 1 to 5

  // Group 1 to 5 (the caller checks the range).
  ScriptGroupEntry& Group(int group) { return groups[static_cast<std::size_t>(group - 1)]; }
  const ScriptGroupEntry& Group(int group) const { return groups[static_cast<std::size_t>(group - 1)]; }
};

// The name's text (code page 936): its bytes up to the first zero byte, at most the field.
std::string_view ScriptNameText(const ScriptGroupEntry& entry);

inline constexpr std::size_t kDirectoryHeaderBytes = 24;
inline constexpr std::size_t kGroupEntryBytes = 32;
inline constexpr std::size_t kDirectoryBytes = kDirectoryHeaderBytes + kScriptGroupCount * kGroupEntryBytes;

static_assert(offsetof(ScriptGroupEntry, onoff) == 0);
static_assert(offsetof(ScriptGroupEntry, StartAddr) == 4);
static_assert(offsetof(ScriptGroupEntry, length) == 8);
static_assert(offsetof(ScriptGroupEntry, AfterRun) == 12);
static_assert(offsetof(ScriptGroupEntry, InUse) == 16);
static_assert(offsetof(ScriptGroupEntry, Name) == 20);
static_assert(sizeof(ScriptGroupEntry) == kGroupEntryBytes);
static_assert(offsetof(ScriptDirectory, reserved) == 0);
static_assert(offsetof(ScriptDirectory, VID) == 4);
static_assert(offsetof(ScriptDirectory, PID) == 8);
static_assert(offsetof(ScriptDirectory, Rom) == 12);
static_assert(offsetof(ScriptDirectory, Used) == 16);
static_assert(offsetof(ScriptDirectory, SwitchCombos) == 20);
static_assert(offsetof(ScriptDirectory, groups) == kDirectoryHeaderBytes);
static_assert(sizeof(ScriptDirectory) == kDirectoryBytes);

// The directory as the box lays it out: header, then groups 1 to 5.
using DirectoryBytes = std::array<std::uint8_t, kDirectoryBytes>;

DirectoryBytes DirectoryToBytes(const ScriptDirectory& directory);
ScriptDirectory DirectoryFromBytes(std::span<const std::uint8_t, kDirectoryBytes> bytes);

// The read-out text (code page 936, "\r\n" line ends) of a directory: identity,
// size and use of the store, then one block per group.
std::string FormatStoreInfo(const ScriptDirectory& directory);

}  // namespace pelmar
