#include "scripts/script_store.h"

#include <algorithm>

#include "boxlink/box_session.h"
#include "platform/byte_order.h"

namespace pelmar {

namespace {

// ReadDirectory and WriteDirectory: which part of the directory (0 the
// header, 1-5 a group entry).
constexpr std::size_t kIndexAt = 4;
constexpr std::uint8_t kHeaderIndex = 0;
// ReadDirectory: the header answer carries 12 bytes beyond the header, the
// start of group 1 (overwritten by the group 1 answer that follows).
constexpr std::size_t kHeaderAnswerBytes = kDirectoryHeaderBytes + 12;
// WriteDirectory: the directory bytes follow the index.
constexpr std::size_t kDirectoryDataAt = 5;
constexpr std::size_t kHeaderWriteBytes = kDirectoryHeaderBytes + 12;  // header + start of group 1

// WriteScriptData: part number in byte 3, chunk address, then the part's bytes.
constexpr std::size_t kPartAt = kFixedAt;
constexpr std::size_t kAddressAt = 4;
constexpr std::size_t kChunkDataAt = 8;
constexpr std::size_t kChunkBytes = kWordsPerChunk * sizeof(ScriptWord);
struct ChunkPart {
  std::size_t from;  // first chunk byte
  std::size_t bytes;
};
constexpr ChunkPart kChunkParts[] = {{0, 56}, {56, 56}, {112, 16}};
static_assert(kChunkParts[2].from + kChunkParts[2].bytes == kChunkBytes);

std::size_t EntryOffset(int group) { return kDirectoryHeaderBytes + static_cast<std::size_t>(group - 1) * kGroupEntryBytes; }

bool ValidGroup(int group) { return group >= 1 && group <= kScriptGroupCount; }

// The bytes [from, from + count) of `source` into the request at `at`.
template <typename Source>
void Place(CommandBuffer& request, std::size_t at, const Source& source, std::size_t from, std::size_t count) {
  std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(from), count, request.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

ScriptStoreState& ScriptStore() {
  static ScriptStoreState state;
  return state;
}

void ResetScriptStore() { ScriptStore() = ScriptStoreState{}; }

int ReadDirectory(ScriptDirectory* copy) {
  ScriptDirectory& directory = ScriptStore().directory;
  directory = ScriptDirectory{};
  if (copy != nullptr) *copy = ScriptDirectory{};

  DirectoryBytes image{};
  bool answered = true;
  {
    BoxSessionLock hold;
    CommandBuffer& request = Buffer(CommandCode::ReadDirectory);
    Answer reply;
    request[kIndexAt] = kHeaderIndex;
    answered = ExchangeReport(request, reply);
    if (answered) std::copy_n(reply.begin(), kHeaderAnswerBytes, image.begin());
    for (int group = 1; answered && group <= kScriptGroupCount; ++group) {
      request[kIndexAt] = static_cast<std::uint8_t>(group);
      answered = ExchangeReport(request, reply);
      if (answered) {
        std::copy_n(reply.begin(), kGroupEntryBytes, image.begin() + static_cast<std::ptrdiff_t>(EntryOffset(group)));
      }
    }
  }
  directory = DirectoryFromBytes(image);
  if (copy != nullptr) *copy = directory;
  return answered ? 0 : -1;
}

int WriteScriptData(std::uint32_t address, std::span<const ScriptWord> words) {
  BoxSessionLock hold;
  CommandBuffer& request = Buffer(CommandCode::WriteScriptData);
  Answer reply;
  std::array<std::uint8_t, kChunkBytes> chunk{};
  for (std::size_t first = 0; first < words.size(); first += kWordsPerChunk) {
    chunk.fill(0);
    const std::size_t count = std::min(kWordsPerChunk, words.size() - first);
    for (std::size_t i = 0; i < count; ++i) put_u32le(chunk, i * sizeof(ScriptWord), words[first + i]);
    // Every part names the chunk's address; the box places the part by its number.
    const auto chunk_address = static_cast<std::uint32_t>(address + first * sizeof(ScriptWord));
    for (std::size_t part = 0; part < std::size(kChunkParts); ++part) {
      request[kPartAt] = static_cast<std::uint8_t>(part);
      put_u32le(request, kAddressAt, chunk_address);
      std::fill(request.begin() + kChunkDataAt, request.end(), std::uint8_t{0});
      Place(request, kChunkDataAt, chunk, kChunkParts[part].from, kChunkParts[part].bytes);
      if (!ExchangeReport(request, reply)) return -1;
    }
  }
  return 0;
}

int WriteDirectory(int group, std::uint32_t newUsed, std::uint32_t byteCount) {
  if (!ValidGroup(group)) return -1;
  ScriptDirectory& directory = ScriptStore().directory;
  BoxSessionLock hold;
  CommandBuffer& request = Buffer(CommandCode::WriteDirectory);
  Answer reply;

  // The header travels with the first 12 bytes of group 1 after it.
  request[kIndexAt] = kHeaderIndex;
  Place(request, kDirectoryDataAt, DirectoryToBytes(directory), 0, kHeaderWriteBytes);
  const bool header_answered = ExchangeReport(request, reply);

  // Used before this download plus the StartAddr read: where the data went.
  directory.Group(group).StartAddr += newUsed - byteCount;
  if (!header_answered) return -1;

  // Only the entry's 32 bytes are written; the request's bytes after them
  // keep what the header request left there.
  request[kIndexAt] = static_cast<std::uint8_t>(group);
  Place(request, kDirectoryDataAt, DirectoryToBytes(directory), EntryOffset(group), kGroupEntryBytes);
  return ExchangeReport(request, reply) ? 0 : -1;
}

int EraseStore() {
  BoxSessionLock hold;
  Answer reply;
  return ExchangeReport(Buffer(CommandCode::EraseStore), reply) ? 0 : -1;
}

std::string ShowStoreInfo(bool* answered) {
  ScriptDirectory copy;
  const int read = ReadDirectory(&copy);
  if (answered != nullptr) *answered = read == 0;
  return FormatStoreInfo(copy);
}

}  // namespace pelmar
