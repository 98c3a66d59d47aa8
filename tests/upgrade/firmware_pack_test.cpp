// Firmware files made from plain images, by the library and by pelmar-fwpack,
// read back by the loader.
#include "sim/firmware_pack/firmware_pack.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "tests/upgrade/firmware_test_support.h"
#include "upgrade/firmware_file.h"

namespace {

using pelmar::test::Bytes;
using pelmar::test::TempFolder;

// Every packing in these tests uses this key, and kKeyHex is the same 16 bytes as lowercase hex
// digits, so ParseFirmwareKey and FormatFirmwareKey must turn each into the other.
constexpr sim::FirmwareKeyBytes kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr const char* kKeyHex = "1032547698badcfe0123456789abcdef";

// Seeding mt19937 with the size makes the image repeatable: one size always gives the same bytes
// on every run, while different sizes give different bytes. Each 32-bit draw is cut to its low 8
// bits.
Bytes PlainImage(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  Bytes image(size);
  for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(random());
  return image;
}

// Copies the loaded image out of the buffer into a Bytes vector so that == can compare it with the
// plain image.
Bytes ImageOf(const pelmar::FirmwareBuffer& buffer) {
  const auto image = pelmar::FirmwareImage(buffer);
  return Bytes(image.begin(), image.end());
}

// Reads a little-endian 32-bit value at byte offset `at` of a packed file.
std::uint32_t U32At(const Bytes& b, std::size_t at) { return pelmar::get_u32le(b, at); }

TEST(FirmwarePack, HeaderHoldsMarkerLengthAndKeyAndTheLoaderReadsTheImageBack) {
  // The sizes sit around the 256-byte block: 0 is empty, 1 and 255 are tail only, 256 is one whole
  // block with no tail, 257 is one block plus a one-byte tail, 1000 is three blocks plus a
  // 232-byte tail, and the last is the largest accepted image.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                           std::size_t{1000}, sim::kLargestPlainImage}) {
    SCOPED_TRACE(size);
    const Bytes plain = PlainImage(size);
    const auto file = sim::PackFirmware(plain, kKey);
    ASSERT_TRUE(file.has_value());
    // The file is a 1024-byte header followed by exactly the image's bytes, so packing adds no
    // padding at any size.
    ASSERT_EQ(file->size(), 1024 + size);
    // Offset 516 must hold 0xAA, offset 520 the image length, and offset 540 the 16 key bytes.
    EXPECT_EQ(U32At(*file, 516), 0xAAu);
    EXPECT_EQ(U32At(*file, 520), size);
    EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), file->begin() + 540));
    // Whole blocks are enciphered, the tail is not.
    const std::size_t tail = size % 256;
    EXPECT_TRUE(std::equal(plain.end() - static_cast<std::ptrdiff_t>(tail), plain.end(), file->end() - static_cast<std::ptrdiff_t>(tail)));
    // This runs only when a whole block exists, and it checks that the file's first block differs
    // from the plain one.
    if (size >= 256) {
      EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 256, file->begin() + 1024));
    }

    auto buffer = std::make_unique<pelmar::FirmwareBuffer>();
    // The loader must accept every size here, the empty image included, and give back exactly the
    // plain bytes.
    ASSERT_EQ(pelmar::LoadFirmwareBytes(*file, *buffer), pelmar::kFirmwareLoaded);
    EXPECT_EQ(ImageOf(*buffer), plain);
  }
  // One byte over the limit must give an empty optional rather than a file.
  EXPECT_FALSE(sim::PackFirmware(PlainImage(sim::kLargestPlainImage + 1), kKey).has_value());
}

TEST(FirmwarePack, KeyText) {
  // Parsing accepts lowercase and uppercase digits alike, while formatting always writes
  // lowercase.
  EXPECT_EQ(sim::ParseFirmwareKey(kKeyHex), std::optional(kKey));
  EXPECT_EQ(sim::ParseFirmwareKey("1032547698BADCFE0123456789ABCDEF"), std::optional(kKey));
  EXPECT_EQ(sim::FormatFirmwareKey(kKey), kKeyHex);
  // The rejected texts are: empty, 31 digits, 33 digits, a non-hex digit, and a "0x" prefix, which
  // is refused even though its total length is 32.
  for (const char* bad : {"", "1032547698badcfe0123456789abcde", "1032547698badcfe0123456789abcdef0",
                          "1032547698badcfe0123456789abcdeg", "0x32547698badcfe0123456789abcdef"}) {
    EXPECT_EQ(sim::ParseFirmwareKey(bad), std::nullopt) << bad;
  }
}

// ---- the program ----

struct PackRun {
  // Stays -1 unless the child was waited for and exited normally, so a fork failure or a child
  // killed by a signal never reads as a program status.
  int status = -1;
  std::string out;
};

// Forks and execs PELMAR_BUILD_DIR/bin/pelmar-fwpack, or ./bin/pelmar-fwpack when the variable is
// unset. The child's standard output goes to stdout.txt in `folder` and its standard error is
// discarded. Exit code 127 marks a child that could not redirect or exec. The parent waits, then
// returns the status together with the captured output.
PackRun RunPack(const std::vector<std::string>& args, const TempFolder& folder) {
  const char* build = std::getenv("PELMAR_BUILD_DIR");
  const std::string program = std::string(build != nullptr ? build : ".") + "/bin/pelmar-fwpack";
  const std::filesystem::path out_path = folder / "stdout.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    // O_TRUNC keeps output from an earlier run in the same folder out of this run's result.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) ::_exit(127);
    // argv[0] is the program path. The const_cast only fits execv's signature, and the strings
    // stay alive until the exec replaces the process.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  PackRun run;
  int status = 0;
  // A failed fork leaves child at -1, which skips waitpid and leaves run.status at -1.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  // When the child never created stdout.txt, this reads as empty output.
  const Bytes out = pelmar::test::ReadBytes(out_path);
  run.out.assign(out.begin(), out.end());
  return run;
}

TEST(FirmwarePackProgram, WritesFilesTheLoaderAccepts) {
  TempFolder folder;
  const Bytes plain = PlainImage(5000);
  pelmar::test::WriteBytes(folder / "plain.bin", plain);

  // With a given key the file is the library's, and the key is echoed.
  PackRun run = RunPack({"--key", kKeyHex, (folder / "plain.bin").string(), (folder / "given.A").string()}, folder);
  // With --key given, the program prints exactly "key " plus the hex and a newline, and writes the
  // same bytes PackFirmware makes.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("key ") + kKeyHex + "\n");
  EXPECT_EQ(pelmar::test::ReadBytes(folder / "given.A"), sim::PackFirmware(plain, kKey).value());

  // Without one a random key is drawn and printed; the file still loads.
  TempFolder other;
  // LoadFirmwareFile is given a folder, not a file, so the packed file goes into a folder of its
  // own, away from plain.bin and stdout.txt.
  run = RunPack({(folder / "plain.bin").string(), (other / "random.A").string()}, folder);
  EXPECT_EQ(run.status, 0);
  // "key " plus 32 hex digits plus the newline makes 37 characters.
  ASSERT_EQ(run.out.size(), std::string("key \n").size() + 32);
  // Skips the four characters of "key " and takes the 32 hex digits.
  const auto key = sim::ParseFirmwareKey(run.out.substr(4, 32));
  ASSERT_TRUE(key.has_value());
  const Bytes written = pelmar::test::ReadBytes(other / "random.A");
  // The printed key must be the one stored in the header at offset 540.
  EXPECT_TRUE(std::equal(key->begin(), key->end(), written.begin() + 540));
  auto buffer = std::make_unique<pelmar::FirmwareBuffer>();
  ASSERT_EQ(pelmar::LoadFirmwareFile(other.path(), *buffer), pelmar::kFirmwareLoaded);
  EXPECT_EQ(ImageOf(*buffer), plain);
}

// Each failing run must leave an existing output file as it was.
TEST(FirmwarePackProgram, RefusesWithoutTouchingTheOutput) {
  TempFolder folder;
  pelmar::test::WriteBytes(folder / "plain.bin", PlainImage(100));
  pelmar::test::WriteBytes(folder / "large.bin", PlainImage(sim::kLargestPlainImage + 1));
  const Bytes old_output = {'o', 'l', 'd'};
  const std::string in = (folder / "plain.bin").string();
  const std::string out = (folder / "out.A").string();

  // The expected status is 1 for a problem with the input image or file and 64 for a usage error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"image too large", {"--key", kKeyHex, (folder / "large.bin").string(), out}, 1},
      {"no such input", {(folder / "missing.bin").string(), out}, 1},
      {"short key", {"--key", "1234", in, out}, 64},
      {"key without value", {"--key"}, 64},
      {"no output", {in}, 64},
      {"one too many", {in, out, out}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewriting "old" before each case makes every case's check independent of the case before it.
    pelmar::test::WriteBytes(out, old_output);
    EXPECT_EQ(RunPack(c.args, folder).status, c.status);
    // The output still holding "old" shows the refused run neither truncated nor replaced it.
    EXPECT_EQ(pelmar::test::ReadBytes(out), old_output);
  }
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
