// Choosing, reading, testing and deciphering the firmware file.
#include "upgrade/firmware_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "tests/upgrade/cipher_vectors.h"
#include "tests/upgrade/firmware_test_support.h"

namespace pelmar {
namespace {

using test::Bytes;
using test::FromHex;
using test::TempFolder;

// The image starts right after this header, so FirmwareImage is expected to point at offset
// kHeader.
constexpr std::size_t kHeader = 1024;
// Size of one deciphered block, the same as the 64 words of the firmware vector.
constexpr std::size_t kBlock = 256;
// A load succeeds only when the header holds this value at offset 516. The case with 0xAA000000
// stores 170 with its bytes reversed.
constexpr std::uint32_t kGoodMarker = 170;

// The vector made with the firmware's own cipher parameters.
const test::CipherVector& FirmwareVector() {
  // Returns the first row with firmware_parameters set; the table must contain such a row, because
  // the result is dereferenced unchecked.
  return *std::find_if(std::begin(test::kCipherVectors), std::end(test::kCipherVectors),
                       [](const test::CipherVector& v) { return v.firmware_parameters; });
}

struct FileShape {
  FileShape(std::size_t file_size, std::uint32_t file_marker = kGoodMarker,
            std::optional<std::uint32_t> length = std::nullopt)
      : size(file_size), marker(file_marker), image_length(length) {}
  std::size_t size;
  std::uint32_t marker;
  std::optional<std::uint32_t> image_length;  // all the bytes after the header when not given
};

// A firmware file of `shape.size` bytes: a header with the fields (as far as
// the file reaches) and a filler elsewhere, whole image blocks holding the
// vector's cipher block, the rest of the image a filler. With `deciphered`,
// the first that many blocks hold the plain block instead: the buffer a load
// must leave.
Bytes FirmwareFile(const FileShape& shape, std::size_t deciphered = 0) {
  const Bytes key = FromHex(FirmwareVector().key);
  const Bytes plain = FromHex(FirmwareVector().plain);
  const Bytes cipher = FromHex(FirmwareVector().cipher);
  // The buffer is built at least kHeader long, so the writes at 516, 520 and 540 stay in range
  // even for short shapes. resize then cuts it back to shape.size; for example, 530 keeps the
  // marker and the length but loses the key.
  Bytes file(std::max(shape.size, kHeader));
  // The filler byte at index i is (i * 7 + 3) mod 256. This gives the header gaps and any partial
  // tail known, non-constant values.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
  put_u32le(file, 516, shape.marker);
  // Example: 1279 bytes leaves 255 after the header, not one whole block. 65535 bytes leaves
  // 64511, which is 251 blocks plus 255 bytes of filler.
  const std::size_t after_header = shape.size > kHeader ? shape.size - kHeader : 0;
  // The length field defaults to everything after the header, which is 0 for files of kHeader
  // bytes or fewer.
  put_u32le(file, 520, shape.image_length.value_or(static_cast<std::uint32_t>(after_header)));
  std::copy(key.begin(), key.end(), file.begin() + 540);
  for (std::size_t b = 0; b < after_header / kBlock; ++b) {
    // The first `deciphered` blocks get the plain text, which is what a load must turn the cipher
    // blocks into.
    const Bytes& block = b < deciphered ? plain : cipher;
    std::copy(block.begin(), block.end(), file.begin() + static_cast<std::ptrdiff_t>(kHeader + b * kBlock));
  }
  file.resize(shape.size);
  return file;
}

std::unique_ptr<FirmwareBuffer> NewBuffer() { return std::make_unique<FirmwareBuffer>(); }

// The buffer holds exactly `expected` from offset 0 and zeros after it.
void ExpectBufferHolds(const FirmwareBuffer& buffer, const Bytes& expected) {
  // A fatal check, so the buffer is known to be at least as long as the expected bytes before the
  // comparisons below index into it.
  ASSERT_LE(expected.size(), buffer.bytes.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.bytes.begin()));
  // Every byte past the expected ones must be zero, which exposes data left behind by an earlier,
  // longer load.
  EXPECT_TRUE(std::all_of(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(expected.size()), buffer.bytes.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// ---- size, marker, header fields and the block decipher ----

struct ContentCase {
  const char* name;
  FileShape shape;
  int result;
  std::size_t deciphered_blocks;
};

// 65535 bytes is accepted and 65536 is refused. A 1300-byte file has 276 bytes after its header,
// one whole block; a length of 100 still expects that block deciphered, while 277 reaches one byte
// past the file.
const ContentCase kContentCases[] = {
    {"65535 bytes: the largest file", {65535}, kFirmwareLoaded, 251},
    {"65536 bytes", {65536}, kFirmwareTooLarge, 0},
    {"70000 bytes", {70000}, kFirmwareTooLarge, 0},
    {"wrong marker", {2048, 171}, kFirmwareBadHeader, 0},
    {"marker in the wrong byte order", {2048, 0xAA000000}, kFirmwareBadHeader, 0},
    {"one whole block", {1280}, kFirmwareLoaded, 1},
    {"1279 bytes: nothing deciphered", {1279}, kFirmwareLoaded, 0},
    {"two blocks and 10 bytes left as read", {kHeader + 2 * kBlock + 10}, kFirmwareLoaded, 2},
    {"header only", {kHeader}, kFirmwareLoaded, 0},
    {"just the header fields", {556, kGoodMarker, 0}, kFirmwareLoaded, 0},
    {"cut inside the key", {555, kGoodMarker, 0}, kFirmwareBadHeader, 0},
    {"cut before the marker", {516}, kFirmwareBadHeader, 0},
    {"empty file", {0}, kFirmwareBadHeader, 0},
    {"image length up to the end", {1300, kGoodMarker, 276}, kFirmwareLoaded, 1},
    {"image length shorter than the file", {1300, kGoodMarker, 100}, kFirmwareLoaded, 1},
    {"image length one past the end", {1300, kGoodMarker, 277}, kFirmwareBadHeader, 0},
    {"image length beyond any buffer", {1300, kGoodMarker, 0xFFFFFFFF}, kFirmwareBadHeader, 0},
    {"image length in a file shorter than its header", {800, kGoodMarker, 1}, kFirmwareBadHeader, 0},
};

TEST(FirmwareFile, TestsAndDecipheresFilesFromAFolderAndFromBytes) {
  for (const ContentCase& c : kContentCases) {
    SCOPED_TRACE(c.name);
    // Each case loads the same bytes twice, once from a folder holding them as fw.A and once
    // straight from memory, and both loads must give the same result.
    const Bytes file = FirmwareFile(c.shape);
    TempFolder folder;
    test::WriteBytes(folder / "fw.A", file);
    auto from_folder = NewBuffer();
    auto from_bytes = NewBuffer();

    EXPECT_EQ(LoadFirmwareFile(folder.path(), *from_folder), c.result);
    EXPECT_EQ(LoadFirmwareBytes(file, *from_bytes), c.result);
    // The name of the chosen file is recorded even when its load fails.
    EXPECT_EQ(from_folder->file_name, "fw.A");

    for (const FirmwareBuffer* buffer : {from_folder.get(), from_bytes.get()}) {
      // loaded must be true exactly when the result is kFirmwareLoaded, and after any failure the
      // image view must be empty.
      EXPECT_EQ(buffer->loaded, c.result == kFirmwareLoaded);
      if (c.result != kFirmwareLoaded) {
        EXPECT_TRUE(FirmwareImage(*buffer).empty());
        continue;
      }
      // On success the buffer holds the file with its first deciphered_blocks blocks turned to
      // plain text, followed by zeros.
      ExpectBufferHolds(*buffer, FirmwareFile(c.shape, c.deciphered_blocks));
      const std::span<const std::uint8_t> image = FirmwareImage(*buffer);
      // The image view starts where the header ends and is as long as the length field stored at
      // 520 of the loaded bytes.
      EXPECT_EQ(image.data(), buffer->bytes.data() + kHeader);
      EXPECT_EQ(image.size(), get_u32le(buffer->bytes, 520));
    }
  }
}

TEST(FirmwareFile, BufferIsClearedBeforeEveryLoad) {
  auto buffer = NewBuffer();
  TempFolder large;
  // The 20000-byte file first fills far more of the buffer than the next file will.
  test::WriteBytes(large / "fw.A", FirmwareFile({20000}));
  ASSERT_EQ(LoadFirmwareFile(large.path(), *buffer), kFirmwareLoaded);

  // A shorter file leaves nothing of the earlier one behind it.
  TempFolder small;
  test::WriteBytes(small / "fw.A", FirmwareFile({1279}));
  ASSERT_EQ(LoadFirmwareFile(small.path(), *buffer), kFirmwareLoaded);
  // Zeros past byte 1279 show that the earlier 20000-byte content was cleared.
  ExpectBufferHolds(*buffer, FirmwareFile({1279}));

  // A file cut inside its header fields is judged on itself, not on the
  // fields of the file before, and leaves nothing to flash.
  TempFolder cut;
  // 530 bytes hold the marker and the length field at 520 but end before the key at 540.
  test::WriteBytes(cut / "fw.A", FirmwareFile({530}));
  EXPECT_EQ(LoadFirmwareFile(cut.path(), *buffer), kFirmwareBadHeader);
  EXPECT_TRUE(FirmwareImage(*buffer).empty());

  // No file at all: nothing left either.
  TempFolder empty;
  EXPECT_EQ(LoadFirmwareFile(empty.path(), *buffer), kFirmwareNotFound);
  // An empty expectation requires every byte of the buffer to be zero, and the recorded name is
  // cleared as well.
  ExpectBufferHolds(*buffer, {});
  EXPECT_EQ(buffer->file_name, "");
}

TEST(FirmwareFile, UnreadableFileIsNotFound) {
  TempFolder folder;
  // Listed as a regular file, yet every read fails.
  std::filesystem::create_symlink("/proc/self/mem", folder / "fw.A");
  auto buffer = NewBuffer();
  EXPECT_EQ(LoadFirmwareFile(folder.path(), *buffer), kFirmwareNotFound);
  // The file is chosen and its name recorded before the read fails, yet loaded stays false.
  EXPECT_EQ(buffer->file_name, "fw.A");
  EXPECT_FALSE(buffer->loaded);

  // A folder that does not exist gives the same result as a folder without a firmware file.
  EXPECT_EQ(LoadFirmwareFile(folder / "no-such-folder", *buffer), kFirmwareNotFound);
}

// ---- which file is chosen ----

enum class Kind { kFile, kFolder, kFifo, kLinkToFile, kDanglingLink };

struct Entry {
  const char* name;
  Kind kind;
  // Applied as the entry's write time through test::SetWriteTime.
  timespec time;
};

struct ChoiceCase {
  const char* name;
  std::vector<Entry> entries;
  const char* chosen;  // nullptr: nothing found
};

// Negative seconds are allowed, for write times before the epoch.
timespec At(time_t seconds, long nanoseconds = 0) { return timespec{seconds, nanoseconds}; }

// As these cases expect, the newest write time wins, nanoseconds included, and only names ending
// exactly in .A that do not start with a dot count. When times are equal the smallest name by
// bytes wins: B.A (0x42) comes before a.A and b.A, and the name starting with byte 0xC3 comes
// after them all.
const ChoiceCase kChoiceCases[] = {
    {"the later of two", {{"a.A", Kind::kFile, At(2000)}, {"b.A", Kind::kFile, At(1000)}}, "a.A"},
    {"the later of two, named last", {{"a.A", Kind::kFile, At(1000)}, {"b.A", Kind::kFile, At(2000)}}, "b.A"},
    {"nanoseconds count", {{"a.A", Kind::kFile, At(1000, 1)}, {"b.A", Kind::kFile, At(1000, 2)}}, "b.A"},
    {"equal times: the first in byte order of the names",
     {{"b.A", Kind::kFile, At(1000)}, {"a.A", Kind::kFile, At(1000)}, {"B.A", Kind::kFile, At(1000)},
      {"\xC3\xA9.A", Kind::kFile, At(1000)}},
     "B.A"},
    {"equal times after an older file",
     {{"a.A", Kind::kFile, At(500)}, {"c.A", Kind::kFile, At(1000)}, {"d.A", Kind::kFile, At(1000)}},
     "c.A"},
    {"a folder named x.A is skipped", {{"x.A", Kind::kFolder, At(3000)}, {"a.A", Kind::kFile, At(1000)}}, "a.A"},
    {"only a folder", {{"x.A", Kind::kFolder, At(3000)}}, nullptr},
    {"nothing", {}, nullptr},
    {"other names do not match",
     {{"fw.a", Kind::kFile, At(3000)}, {"fw.AB", Kind::kFile, At(3000)}, {"fw.A.bak", Kind::kFile, At(3000)},
      {"fwA", Kind::kFile, At(3000)}, {".hidden.A", Kind::kFile, At(3000)}, {"a.A", Kind::kFile, At(1000)}},
     "a.A"},
    {"a file written at time 0", {{"a.A", Kind::kFile, At(0)}}, "a.A"},
    {"a file written before time 0", {{"a.A", Kind::kFile, At(-100)}, {"b.A", Kind::kFile, At(-200)}}, "a.A"},
    {"a named pipe is skipped", {{"p.A", Kind::kFifo, At(3000)}, {"a.A", Kind::kFile, At(1000)}}, "a.A"},
    {"a link to a file counts with the file's time",
     {{"link.A", Kind::kLinkToFile, At(3000)}, {"a.A", Kind::kFile, At(1000)}}, "link.A"},
    {"a dangling link is skipped", {{"z.A", Kind::kDanglingLink, At(0)}, {"a.A", Kind::kFile, At(1000)}}, "a.A"},
};

// For kLinkToFile the content goes into a file named <name>.target. That name does not end in .A,
// so the target is never a candidate itself.
void Create(const TempFolder& folder, const Entry& entry, const Bytes& content) {
  const std::filesystem::path path = folder / entry.name;
  switch (entry.kind) {
    case Kind::kFile:
      test::WriteBytes(path, content);
      break;
    case Kind::kFolder:
      std::filesystem::create_directory(path);
      break;
    case Kind::kFifo:
      // A failed ASSERT in this void helper leaves only Create, so the test goes on to the next
      // entry.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::kLinkToFile:
      test::WriteBytes(folder / (std::string(entry.name) + ".target"), content);
      std::filesystem::create_symlink(std::string(entry.name) + ".target", path);
      break;
    case Kind::kDanglingLink:
      std::filesystem::create_symlink("no-such-file", path);
      // Returns before any write time is set, because the link's target does not exist.
      return;
  }
  test::SetWriteTime(path, entry.time);
}

TEST(FirmwareFile, ChoosesTheNewestMatchingRegularFile) {
  // A valid 1500-byte firmware file, so whichever entry is chosen also loads successfully.
  const Bytes content = FirmwareFile({1500});
  for (const ChoiceCase& c : kChoiceCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    for (const Entry& entry : c.entries) Create(folder, entry, content);

    // The finder and the loader must pick the same entry, or both must report that none was found.
    const std::optional<std::string> found = FindFirmwareFile(folder.path());
    auto buffer = NewBuffer();
    const int result = LoadFirmwareFile(folder.path(), *buffer);
    if (c.chosen == nullptr) {
      EXPECT_EQ(found, std::nullopt);
      EXPECT_EQ(result, kFirmwareNotFound);
    } else {
      EXPECT_EQ(found, std::optional<std::string>(c.chosen));
      EXPECT_EQ(result, kFirmwareLoaded);
      EXPECT_EQ(buffer->file_name, c.chosen);
    }
  }
}

}  // namespace
}  // namespace pelmar
