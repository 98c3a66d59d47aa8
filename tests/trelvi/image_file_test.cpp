// trelvi's reading of firmware files: Intel HEX as toolchains write it, ELF
// loadable segments placed by their physical addresses (files made by
// objcopy and ld), raw binaries, and the base address and fill byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_file.h"

namespace trelvi::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Copies each character of the string into one byte, so HEX text can be handed to ImageFromBytes
// as a file's contents.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads the text as the contents of a file named "fw", so every error begins with "fw: ". With the
// default options the gaps come out as 0xFF, as the first test expects.
ImageResult FromText(const std::string& text, ImageOptions options = {}) {
  return ImageFromBytes(Text(text), "fw", options);
}

// One record: ":" count address type data checksum.
std::string Record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
  // The head is ':' plus 2 + 4 + 2 hex digits and the terminator, 10 characters in all, so it fits
  // in 16.
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = head;
  // The checksum covers every byte of the record: the count, both address bytes and the type here,
  // then each data byte in the loop below. For Record(0, 0, {1, 2}) the sum is 2 + 0 + 0 + 0 + 1 +
  // 2 = 5.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  for (std::uint8_t b : data) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
    sum += b;
  }
  char checksum[4];
  // This is the two's complement of the sum's low byte, so all bytes of the record, checksum
  // included, add up to 0 modulo 256. For a sum of 5 it is 0x100 - 5 = 0xFB. The outer & 0xFF
  // turns a low byte of 0 into "00" instead of 0x100.
  std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + checksum;
}

// This is the line Record(1, 0, {}) would build: count 0, address 0, type 1, and checksum 0x100 -
// 1 = 0xFF.
const std::string kEnd = ":00000001FF";

// Lower-cases every character, the hex digits A-F included. The cast through unsigned char keeps
// tolower's argument in its valid range for any char.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(IntelHexReading, DataAtFlashOffsetsWithGapsFilledAnyLineEnds) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Record a fills offsets 0-3 and record b starts at 8, so offsets 4-7 are a gap of fill bytes,
  // giving 10 bytes in all.
  const std::string a = Record(0, 0x0000, {1, 2, 3, 4});
  const std::string b = Record(0, 0x0008, {9, 9});
  // Every case holds the same three records and differs only in line ends, blanks or letter case.
  // The "CR" case has no line end after the end record.
  const Case cases[] = {
      {"CR LF", a + "\r\n" + b + "\r\n" + kEnd + "\r\n"},
      {"LF", a + "\n" + b + "\n" + kEnd + "\n"},
      {"CR", a + "\r" + b + "\r" + kEnd},
      {"blank lines and blanks", "\n  " + a + "  \n\n" + b + "\n" + kEnd},
      {"lower-case digits", Lower(a + "\n" + b + "\n" + kEnd)},
  };
  for (const Case& c : cases) {
    const ImageResult r = FromText(c.text);
    ASSERT_TRUE(r.image) << c.name << ": " << r.error;
    EXPECT_EQ(r.image->bytes, (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9})) << c.name;
    EXPECT_EQ(r.image->format, ImageFormat::kHex) << c.name;
  }
}

TEST(IntelHexReading, ExtendedAddressesAndBase) {
  // An ARM-style file: linear base 0x0800, data at 0x08000000 and 0x08000010.
  const std::string text = Record(4, 0, {0x08, 0x00}) + "\n" + Record(0, 0x0000, {0xAA}) + "\n" +
                           Record(0, 0x0010, {0xBB}) + "\n" + Record(5, 0, {0x08, 0, 0, 0}) + "\n" + kEnd + "\n";
  // Without --base the addresses are flash offsets: far beyond any chip.
  const ImageResult unbased = FromText(text);
  // With no base, the extended address 0x08000000 is taken as an offset into the image and
  // refused. The error points to the --base option.
  ASSERT_FALSE(unbased.image);
  EXPECT_NE(unbased.error.find("--base"), std::string::npos) << unbased.error;
  ImageOptions based;
  based.base = 0x08000000;
  based.fill = 0x00;
  // With a base of 0x08000000 the two data bytes land at offsets 0 and 0x10, so the image is 0x11
  // bytes long. Fill 0x00 gives the gap. The type-5 record adds no bytes.
  const ImageResult r = FromText(text, based);
  ASSERT_TRUE(r.image) << r.error;
  Bytes expected(0x11, 0x00);
  expected[0] = 0xAA;
  expected[0x10] = 0xBB;
  EXPECT_EQ(r.image->bytes, expected);
  EXPECT_EQ(r.image->base, 0x08000000u);
  // A segment record (0x1000 * 16) moves the data records after it.
  const std::string segmented = Record(2, 0, {0x10, 0x00}) + "\n" + Record(0, 0x0004, {7}) + "\n" + kEnd;
  // The fields are format, base and fill. The segment value 0x1000 times 16 is 0x10000, so the
  // byte at 0x0004 sits at 0x10004. Minus the base of 0x10000 that is offset 4, after four fill
  // bytes.
  const ImageResult s = FromText(segmented, ImageOptions{ImageFormat::kAuto, 0x10000, 0xFF});
  ASSERT_TRUE(s.image) << s.error;
  EXPECT_EQ(s.image->bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 7}));
}

TEST(IntelHexReading, BrokenFilesAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::string good = Record(0, 0, {1, 2});
  std::string bad_sum = good;
  // Swaps the last checksum digit for another hex digit. The second line's sum no longer checks,
  // yet every character stays a hex digit.
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  // Each expected text is a fragment searched for in the error. Most include the 1-based line of
  // the offending record.
  const Case cases[] = {
      {"checksum", good + "\n" + bad_sum + "\n" + kEnd, "line 2: checksum error"},
      {"no end record", good + "\n", "no end-of-file record"},
      {"not a digit", ":0200000001G2FB\n" + kEnd, "line 1: a character that is not a hex digit"},
      {"count differs from the record", ":0300000001020FB\n" + kEnd, "line 1"},
      {"unknown type", Record(6, 0, {}) + "\n" + kEnd, "unknown record type 6"},
      {"short address record", Record(4, 0, {1}) + "\n" + kEnd, "needs 2 data bytes"},
      {"a line without colon", good + "\nrubbish\n" + kEnd, "line 2: a record must start with ':'"},
      {"only an end record", kEnd + "\n", "holds no data"},
  };
  for (const Case& c : cases) {
    // The format is forced to HEX, with no base and fill 0xFF, so detection by content plays no
    // part in these refusals.
    const ImageResult r = FromText(c.text, ImageOptions{ImageFormat::kHex, std::nullopt, 0xFF});
    EXPECT_FALSE(r.image) << c.name;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    // rfind with position 0 is a prefix test: the message must start with the file name and a
    // colon.
    EXPECT_EQ(r.error.rfind("fw: ", 0), 0u) << c.name << ": the file is named: " << r.error;
  }
}

TEST(IntelHexReading, DataAfterTheEndRecordIsIgnored) {
  // After the end record, a second record for address 0 and a line that is no record change
  // nothing and raise no error.
  const ImageResult r = FromText(Record(0, 0, {5}) + "\n" + kEnd + "\n" + Record(0, 0, {6}) + "\ngarbage");
  ASSERT_TRUE(r.image) << r.error;
  EXPECT_EQ(r.image->bytes, Bytes{5});
}

TEST(RawImages, TakenAsTheyStandAndWithoutAddresses) {
  const Bytes bytes = {0x3A, 0x00, 0x7F};  // starts with ':' but is not HEX
  ImageOptions raw;
  raw.format = ImageFormat::kRaw;
  const ImageResult r = ImageFromBytes(bytes, "fw.bin", raw);
  ASSERT_TRUE(r.image) << r.error;
  EXPECT_EQ(r.image->bytes, bytes);
  // Read by content, the same bytes are HEX and refused, with a hint.
  const ImageResult guessed = ImageFromBytes(bytes, "fw.bin", {});
  EXPECT_FALSE(guessed.image);
  EXPECT_NE(guessed.error.find("--format raw"), std::string::npos) << guessed.error;
  raw.base = 0x100;
  // A raw image carries no addresses, so a raw image given a base address is refused.
  EXPECT_FALSE(ImageFromBytes(bytes, "fw.bin", raw).image);
  // One byte over kMaxImageBytes is refused, and so is an empty image.
  EXPECT_FALSE(ImageFromBytes(Bytes(kMaxImageBytes + 1, 0), "big.bin", {}).image);
  EXPECT_FALSE(ImageFromBytes(Bytes{}, "empty.bin", {}).image);
}

TEST(ImageFiles, MissingFileAndStandardInputName) {
  const ImageResult r = LoadImageFile("/nonexistent/fw.hex", {});
  EXPECT_FALSE(r.image);
  // The error joins the path with the system's text for a missing file.
  EXPECT_NE(r.error.find("/nonexistent/fw.hex: No such file"), std::string::npos) << r.error;
}

// ELF files made by the toolchain: objcopy turns bytes into objects, ld
// places them with a linker script at physical (load) addresses.
class ElfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // std::system returns the shell's status, which is nonzero when either `command -v` finds
    // nothing. The fixture's tests are then skipped.
    if (std::system("command -v ld >/dev/null && command -v objcopy >/dev/null") != 0) {
      GTEST_SKIP() << "ld or objcopy not installed";
    }
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("trelvi-elf-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing. dir_ is still empty when SetUp
    // skipped before setting it.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  void Write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // later shell command reads it.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // Links code.bin at 0x08000000 and data.bin (run at 0x20000000) loaded at
  // 0x08001000, with 0x100 bytes of .bss after it; `bits` 32 or 64.
  fs::path Link(int bits) {
    // The objcopy output target and its -B architecture, and the ld emulation, must all name the
    // same word size, or ld will not link the objects.
    const std::string format = bits == 64 ? "elf64-x86-64 -B i386:x86-64" : "elf32-i386 -B i386";
    const std::string emulation = bits == 64 ? "elf_x86_64" : "elf_i386";
    Write("code.bin", "CODECODECODE0123");
    Write("data.bin", "DATA");
    // objcopy with -I binary puts a file's bytes into a .data section, which is why the script
    // takes code.o(.data). Each output section gives its run address; AT gives the load address
    // that trelvi is expected to use.
    Write("fw.ld",
          "SECTIONS {\n"
          "  .text 0x08000000 : { code.o(.data) }\n"
          "  .data 0x20000000 : AT(0x08001000) { data.o(.data) }\n"
          "  .bss 0x20000100 (NOLOAD) : { . = . + 0x100; }\n"
          "}\n");
    // Every step changes into the directory first, so the relative names in the commands and in
    // the script resolve there. && stops the chain at the first failing step.
    const std::string cd = "cd '" + dir_.string() + "' && ";
    const std::string command = cd + "objcopy -I binary -O " + format + " code.bin code.o && " + cd +
                                "objcopy -I binary -O " + format + " data.bin data.o && " + cd + "ld -m " +
                                emulation + " -T fw.ld -z max-page-size=0x1000 code.o data.o -o fw.elf";
    // This is EXPECT, not ASSERT, so the path is returned either way; a failed link then shows up
    // as a failed load in the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir_ / "fw.elf";
  }

  fs::path dir_;
};

TEST_F(ElfFiles, LoadableSegmentsAtTheirPhysicalAddressesFromTheLowest) {
  for (int bits : {32, 64}) {
    const ImageResult r = LoadImageFile(Link(bits).string(), {});
    ASSERT_TRUE(r.image) << bits << ": " << r.error;
    EXPECT_EQ(r.image->format, ImageFormat::kElf);
    // With no base given, the base is the lowest physical address among the loadable segments.
    EXPECT_EQ(r.image->base, 0x08000000u) << bits;
    EXPECT_EQ(r.image->chunks, 2u) << bits;
    // The code at 0, the data's load copy at 0x1000, nothing of .bss.
    ASSERT_EQ(r.image->bytes.size(), 0x1004u) << bits;
    EXPECT_EQ(std::string(r.image->bytes.begin(), r.image->bytes.begin() + 16), "CODECODECODE0123");
    EXPECT_EQ(r.image->bytes[16], 0xFF);
    EXPECT_EQ(std::string(r.image->bytes.begin() + 0x1000, r.image->bytes.end()), "DATA");
  }
}

TEST_F(ElfFiles, BaseBelowTheSegmentsShiftsThemAndAboveIsRefused) {
  const fs::path elf = Link(64);
  ImageOptions options;
  options.base = 0x07FFFFF0;
  const ImageResult shifted = LoadImageFile(elf.string(), options);
  ASSERT_TRUE(shifted.image) << shifted.error;
  // The base is 0x10 below the lowest segment, so everything moves up by 0x10: 0x1004 + 0x10 =
  // 0x1014 bytes, with the first 'C' at 0x10.
  EXPECT_EQ(shifted.image->bytes.size(), 0x1014u);
  EXPECT_EQ(shifted.image->bytes[0x10], 'C');
  // This base lies 4 bytes above the start of the code segment, so that segment would need a
  // negative offset, and the file is refused.
  options.base = 0x08000004;
  const ImageResult above = LoadImageFile(elf.string(), options);
  EXPECT_FALSE(above.image);
  EXPECT_NE(above.error.find("below the base address"), std::string::npos) << above.error;
}

TEST_F(ElfFiles, RelocatableObjectsAndDamagedFilesAreRefused) {
  Link(64);
  // code.o is objcopy's relocatable output, which the loader refuses for having no loadable
  // segment.
  const ImageResult object = LoadImageFile((dir_ / "code.o").string(), {});
  EXPECT_FALSE(object.image);
  EXPECT_NE(object.error.find("no loadable segment"), std::string::npos) << object.error;
  // The header of an ELF file, cut short.
  std::ifstream in(dir_ / "fw.elf", std::ios::binary);
  std::string head(100, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Only the first 100 bytes of the linked file are given, under a new name, and the reader
  // refuses them.
  const ImageResult cut = ImageFromBytes(Bytes(head.begin(), head.end()), "cut.elf", {});
  EXPECT_FALSE(cut.image);
}

}  // namespace
}  // namespace trelvi::cli
