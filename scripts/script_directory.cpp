/*
 * Converts a `ScriptDirectory` to and from its fixed-size byte image and formats it as a text
 * read-out. Serialising is driven by tables of member pointers that list the fields in wire order,
 * each a little-endian 32-bit word. The header comes first, then each group entry at a fixed
 * stride, with its name bytes copied raw after the numeric fields. `FormatStoreInfo` builds the
 * read-out with CRLF line ends, its Chinese pieces converted once into code page 936.
 */
#include "scripts/script_directory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/byte_order.h"
#include "platform/code_page.h"

namespace pelmar {

namespace {

constexpr std::size_t kWordBytes = 4;

// The header fields in wire order; each is one 32-bit word.
constexpr std::uint32_t ScriptDirectory::*kHeaderFields[] = {
    &ScriptDirectory::reserved, &ScriptDirectory::VID,  &ScriptDirectory::PID,
    &ScriptDirectory::Rom,      &ScriptDirectory::Used, &ScriptDirectory::SwitchCombos,
};
// Six fields of 4 bytes must make exactly kDirectoryHeaderBytes (24); a field added here without
// changing that constant stops the build.
static_assert(std::size(kHeaderFields) * kWordBytes == kDirectoryHeaderBytes);

// The numeric entry fields in wire order; the name follows them.
constexpr std::uint32_t ScriptGroupEntry::*kEntryFields[] = {
    &ScriptGroupEntry::onoff,    &ScriptGroupEntry::StartAddr, &ScriptGroupEntry::length,
    &ScriptGroupEntry::AfterRun, &ScriptGroupEntry::InUse,
};
// Name must follow the five numeric fields directly, because its offset inside the struct is also
// used as its offset on the wire.
static_assert(std::size(kEntryFields) * kWordBytes == offsetof(ScriptGroupEntry, Name));

// With the 24-byte header, entry 2 starts at 24 + 2 × kGroupEntryBytes.
constexpr std::size_t EntryAt(std::size_t index) { return kDirectoryHeaderBytes + index * kGroupEntryBytes; }

// The read-out's Chinese pieces, written here in UTF-8 and sent out in code
// page 936; the numbers around them are formatted from ASCII formats.
struct InfoTexts {
  // Built on the first call to `Texts` and kept for the process, so each conversion runs once.
  std::string title = Utf8ToCp936("板载信息如下:\r\n");
  std::string used = Utf8ToCp936("已使用");
  std::string scripts = Utf8ToCp936("脚本信息如下：\r\n");
  std::string colon = Utf8ToCp936("：");
  std::string not_in_use = Utf8ToCp936("未使用");
};

const InfoTexts& Texts() {
  static const InfoTexts texts;
  return texts;
}

// Appends one printf-formatted piece; no piece comes near the buffer's size.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void AppendFormatted(std::string& out, const char* format, ...) {
  char piece[128];
  va_list args;
  va_start(args, format);
  // `n` is the length the whole text would need; the append below clamps it to the 127 bytes that
  // fit before the terminator, and a negative or zero `n` appends nothing.
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n > 0) out.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
}

// printf's %d and %x of a 32-bit field.
int Signed(std::uint32_t v) { return static_cast<int>(static_cast<std::int32_t>(v)); }
unsigned Unsigned(std::uint32_t v) { return static_cast<unsigned>(v); }


}  // namespace

// Ends at the first zero byte, or at the end of Name when it holds none; the bytes are passed on
// unconverted.
std::string_view ScriptNameText(const ScriptGroupEntry& entry) {
  const auto end = std::find(entry.Name.begin(), entry.Name.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(entry.Name.data()), static_cast<std::size_t>(end - entry.Name.begin())};
}

// Starts zeroed, so any byte no field covers stays 0; the whole Name array is copied, including
// bytes after its terminator.
DirectoryBytes DirectoryToBytes(const ScriptDirectory& directory) {
  DirectoryBytes bytes{};
  for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) put_u32le(bytes, i * kWordBytes, directory.*kHeaderFields[i]);
  for (std::size_t g = 0; g < directory.groups.size(); ++g) {
    const ScriptGroupEntry& entry = directory.groups[g];
    for (std::size_t i = 0; i < std::size(kEntryFields); ++i) put_u32le(bytes, EntryAt(g) + i * kWordBytes, entry.*kEntryFields[i]);
    std::copy(entry.Name.begin(), entry.Name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(EntryAt(g) + offsetof(ScriptGroupEntry, Name)));
  }
  return bytes;
}

// The fixed extent of the span makes a wrong-sized buffer a compile error; the values read are
// taken over without any check.
ScriptDirectory DirectoryFromBytes(std::span<const std::uint8_t, kDirectoryBytes> bytes) {
  ScriptDirectory directory{};
  for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) directory.*kHeaderFields[i] = get_u32le(bytes, i * kWordBytes);
  for (std::size_t g = 0; g < directory.groups.size(); ++g) {
    ScriptGroupEntry& entry = directory.groups[g];
    for (std::size_t i = 0; i < std::size(kEntryFields); ++i) entry.*kEntryFields[i] = get_u32le(bytes, EntryAt(g) + i * kWordBytes);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(EntryAt(g) + offsetof(ScriptGroupEntry, Name)),
                kScriptNameBytes, entry.Name.begin());
  }
  return directory;
}

// VID and PID print as at least four hex digits, StartAddr as eight; Rom, Used, onoff and length
// print as signed decimals, so 0xFFFFFFFF shows as −1.
std::string FormatStoreInfo(const ScriptDirectory& d) {
  const InfoTexts& t = Texts();
  std::string out = t.title;
  AppendFormatted(out, "\tVID=%04x\r\n", Unsigned(d.VID));
  AppendFormatted(out, "\tPID=%04x\r\n", Unsigned(d.PID));
  AppendFormatted(out, "\tRom=%d(byte)\r\n", Signed(d.Rom));
  out += "\t" + t.used;
  AppendFormatted(out, "=%d(byte)\r\n", Signed(d.Used));
  out += t.scripts;
  // Numbers the groups from 1 and passes that same number both to `Group` and to the printed
  // index[n].
  for (int group = 1; group <= kScriptGroupCount; ++group) {
    const ScriptGroupEntry& e = d.Group(group);
    // "\tindex[n]：[" name or "未使用" "]", and for a group in use its fields.
    AppendFormatted(out, "\tindex[%d]", group);
    out += t.colon + "[";
    // Only a group in use shows its name and fields; AfterRun is never printed.
    if (e.InUse != 0) {
      out += ScriptNameText(e);
      AppendFormatted(out, "] \r\n\t\tonoff[%d] \r\n\t\tStartAddr[%08x] \r\n\t\tlength[%d int]\r\n", Signed(e.onoff),
                      Unsigned(e.StartAddr), Signed(e.length));
    } else {
      out += t.not_in_use + "]\r\n";
    }
  }
  return out;
}

}  // namespace pelmar
