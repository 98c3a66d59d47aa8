// DownloadScript: directory, compile, the room and group checks, the data,
// then the directory; and the messages for its results.
#include <algorithm>

#include "platform/code_page.h"
#include "scripts/script_store.h"

namespace pelmar {

namespace {

constexpr std::uint32_t kInUse = 1;
constexpr std::uint32_t kWordBytes = sizeof(ScriptWord);
constexpr unsigned kComboBits = 8;  // one combination per byte of SwitchCombos

struct ResultMessage {
  int result;
  std::string_view text;
};

constexpr ResultMessage kResultMessages[] = {
    {kDownloadOk, "脱机脚本烧录成功！"},
    {kDownloadUnreadable, kUnreadableScriptMessage},
    {kDownloadNoRoom, "没有足够的空间可以存脚本"},
    {kDownloadGroupInUse, "当前组已经存储脚本无法继续存储，请切换其他分区"},
    {kDownloadNoGroup, "请选择脚本分组"},
    {kDownloadNoAnswer, "盒子没有应答，脚本下载失败"},
};

// The word count raised to whole chunks.
std::uint32_t WholeChunks(int words) {
  constexpr auto kChunkWords = static_cast<std::uint32_t>(kWordsPerChunk);
  const auto n = static_cast<std::uint32_t>(words);
  return (n + kChunkWords - 1) / kChunkWords * kChunkWords;
}

// The name as it goes into the 12-byte field: up to its first zero byte and
// at most 10 bytes, never ending inside a double-byte character.
std::string_view NameToStore(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  return name.substr(0, Cp936CutLength(name, kScriptNameMaxText));
}

}  // namespace

int DownloadScript(std::string_view name, int group, std::int32_t trigger, std::int32_t afterRun,
                   std::uint32_t switchCombos, std::string_view text, std::size_t* failing_line) {
  if (failing_line != nullptr) *failing_line = 0;
  if (group < 1 || group > kScriptGroupCount) return kDownloadNoGroup;
  if (ReadDirectory() != 0) return kDownloadNoAnswer;

  const CompileResult compiled = CompileScript(text);
  if (compiled.result < 0) {
    if (failing_line != nullptr) *failing_line = compiled.line;
    return compiled.result == kCompileNoRoom ? kDownloadNoRoom : kDownloadUnreadable;
  }
  const std::uint32_t needed = WholeChunks(compiled.result);
  const std::uint32_t bytes = kWordBytes * needed;

  ScriptDirectory& directory = ScriptStore().directory;
  // Counted in 64 bits: a Used near the top of the range must not wrap past Rom.
  // The store is never filled to its last byte.
  if (std::uint64_t{directory.Used} + bytes >= directory.Rom) return kDownloadNoRoom;
  ScriptGroupEntry& entry = directory.Group(group);
  if (entry.InUse != 0) return kDownloadGroupInUse;  // groups are freed only by erasing the store

  directory.SwitchCombos = switchCombos;
  entry.InUse = kInUse;
  entry.onoff = static_cast<std::uint32_t>(trigger);
  entry.AfterRun = static_cast<std::uint32_t>(afterRun);
  // No terminator: the bytes after the name keep what the box had there.
  const std::string_view stored_name = NameToStore(name);
  std::copy(stored_name.begin(), stored_name.end(), entry.Name.begin());
  entry.length = needed;

  const std::uint32_t address = entry.StartAddr + directory.Used;
  const auto& words = GetScriptWordBuffer().words;
  if (WriteScriptData(address, std::span<const ScriptWord>(words.data(), needed)) != 0) return kDownloadNoAnswer;
  directory.Used += bytes;
  if (WriteDirectory(group, directory.Used, bytes) != 0) return kDownloadNoAnswer;
  return kDownloadOk;
}

std::uint32_t SwitchCombosFromPositions(int previous, int next, int pause) {
  const auto code = [](int position) { return static_cast<std::uint32_t>(position + 1); };
  return code(previous) + (code(next) << kComboBits) + (code(pause) << (2 * kComboBits));
}

std::string_view DownloadResultMessage(int result) {
  for (const ResultMessage& m : kResultMessages) {
    if (m.result == result) return m.text;
  }
  return {};
}

}  // namespace pelmar
