// The virtual box driven with raw reports, so its reading of the protocol is
// checked on its own and not only through the host code.
#include "sim/virtual_box/virtual_box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "sim/virtual_box/simulated_box.h"

namespace pelmar::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A report in wire form: bytes from byte 0 (report ID) on, the rest zero.
WireReport Wire(std::initializer_list<std::uint8_t> head) {
  // Byte 0 is the report ID; the fixture's Send drops it before the box sees the report.
  WireReport w{};
  std::copy(head.begin(), head.end(), w.begin());
  return w;
}

// The range from `from` for `count` bytes must lie within s.
template <typename Span>
Bytes Range(const Span& s, std::size_t from, std::size_t count) {
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class VirtualBoxTest : public ::testing::Test {
 protected:
  // What the box answers to a report written by the host.
  std::optional<BoxReport> Send(const WireReport& w) { return box_.Receive(std::span(w).subspan(1)); }

  // VID 0x6688, PID 0x2021 and a 4096-byte store, as the directory header read back shows.
  VirtualBox box_{0x6688, 0x2021, 4096};
};

TEST_F(VirtualBoxTest, ReadDirectoryAnswersHeaderThenEntries) {
  auto entry1 = box_.Store().Entry(1);
  for (std::size_t i = 0; i < entry1.size(); ++i) entry1[i] = static_cast<std::uint8_t>(0xA0 + i);
  box_.Store().Entry(4)[0] = 0x44;

  // Command 0x09 reads the directory; wire byte 4 picks the group, 0 being the header.
  auto header = Send(Wire({0x00, 0xBB, 0x09, 0x00, 0x00}));
  ASSERT_TRUE(header);
  // Header fields are little-endian words: format, VID, PID, Rom (the store size) and Used, still
  // 0 on a new box.
  EXPECT_EQ(get_u32le(*header, 0), BoxStore::kStoreFormat);
  EXPECT_EQ(get_u32le(*header, 4), 0x6688u);
  EXPECT_EQ(get_u32le(*header, 8), 0x2021u);
  EXPECT_EQ(get_u32le(*header, 12), 4096u);
  EXPECT_EQ(get_u32le(*header, 16), 0u);
  EXPECT_EQ(Range(*header, 24, 12), Range(entry1, 0, 12));  // the box's memory goes on into group 1

  auto entry = Send(Wire({0x00, 0xBB, 0x09, 0x00, 0x04}));
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)[0], 0x44);
  // Group 6 is answered with an all-zero report.
  auto beyond = Send(Wire({0x00, 0xBB, 0x09, 0x00, 0x06}));
  EXPECT_EQ(*beyond, BoxReport{});
}

TEST_F(VirtualBoxTest, ScriptDataArrivesInThreePartsAtOneAddress) {
  constexpr std::uint32_t kAddress = 0x80;
  for (std::uint8_t part = 0; part < 3; ++part) {
    // Command 0x0A: wire byte 3 is the part and bytes 4 to 7 the address, which stays the same for
    // all three parts.
    WireReport w = Wire({0x00, 0xBB, 0x0A, part});
    put_u32le(w, 4, kAddress);
    // Byte i of part p holds p × 0x40 + i, so each stored byte shows where it came from.
    for (std::size_t i = 8; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>(part * 0x40 + i);
    auto answer = Send(w);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], 0x00) << "accepted";
  }
  auto data = box_.Store().Data();
  EXPECT_EQ(data[kAddress - 1], BoxStore::kErasedByte);
  // Parts are placed by number: part 0 stores wire bytes 8 to 63 (56 bytes) at offset 0, part 1
  // the same at 56, part 2 only bytes 8 to 23 at 112, 128 bytes in all; wire byte 64 is never
  // stored.
  EXPECT_EQ(data[kAddress + 0], 8);             // part 0, request byte 8
  EXPECT_EQ(data[kAddress + 55], 63);           // part 0, request byte 63
  EXPECT_EQ(data[kAddress + 56], 0x40 + 8);     // part 1 from its byte 8
  EXPECT_EQ(data[kAddress + 111], 0x40 + 63);
  EXPECT_EQ(data[kAddress + 112], 0x80 + 8);    // part 2: 16 bytes
  EXPECT_EQ(data[kAddress + 127], 0x80 + 23);
  EXPECT_EQ(data[kAddress + 128], BoxStore::kErasedByte);
}

TEST_F(VirtualBoxTest, ScriptDataOutsideTheStoreIsRefused) {
  // Part 0 carries 56 bytes; none of them may land.
  for (std::uint32_t address : {4096u - 32u, 4096u, 0xFFFFFFF0u}) {
    WireReport w = Wire({0x00, 0xBB, 0x0A, 0x00});
    put_u32le(w, 4, address);
    w[8] = 0x5A;
    auto answer = Send(w);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], 0x01) << address;
  }
  const auto data = box_.Store().Data();
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == BoxStore::kErasedByte; }));
}

TEST_F(VirtualBoxTest, WriteDirectoryTakesHeaderFieldsAndEntries) {
  // Command 0x0B with group 0 writes the header; its fields start at wire byte 5, so header offset
  // k is wire byte 5 + k.
  WireReport header = Wire({0x00, 0xBB, 0x0B, 0x00, 0x00});
  put_u32le(header, 5 + 0, 0x11223344);  // reserved
  put_u32le(header, 5 + 4, 0x1111);      // VID: the box keeps its own
  put_u32le(header, 5 + 12, 999);        // Rom: fixed by the hardware
  put_u32le(header, 5 + 16, 256);        // Used
  put_u32le(header, 5 + 20, 0x030F07);   // SwitchCombos
  // Wire bytes 29 to 40 are header offsets 24 to 35, where a directory read shows group 1; this
  // write does not put them into group 1.
  std::fill(header.begin() + 29, header.begin() + 41, 0x77);  // start of group 1 riding along
  Send(header);
  const BoxStore& store = box_.Store();
  // Only reserved, Used and SwitchCombos are taken: VID stays 0x6688 and Rom stays 4096.
  EXPECT_EQ(get_u32le(store.Header(), 0), 0x11223344u);
  EXPECT_EQ(get_u32le(store.Header(), 4), 0x6688u);
  EXPECT_EQ(store.Rom(), 4096u);
  EXPECT_EQ(store.Used(), 256u);
  EXPECT_EQ(store.SwitchCombos(), 0x030F07u);
  EXPECT_EQ(Range(store.Entry(1), 0, 12), Bytes(12, 0));

  WireReport entry = Wire({0x00, 0xBB, 0x0B, 0x00, 0x03});
  // A 32-byte entry in wire bytes 5 to 36 goes to group 3; the bytes after it are not written into
  // group 4.
  for (std::size_t i = 5; i < 37; ++i) entry[i] = static_cast<std::uint8_t>(i);
  std::fill(entry.begin() + 37, entry.begin() + 41, 0x99);  // residue after the entry
  Send(entry);
  EXPECT_EQ(Range(store.Entry(3), 0, 32), Range(entry, 5, 32));
  EXPECT_EQ(Range(store.Entry(4), 0, 4), Bytes(4, 0));
}

TEST_F(VirtualBoxTest, EraseEmptiesTheStoreButKeepsItsSize) {
  // Set straight in the store so the erase has something to clear.
  box_.Store().Entry(2)[16] = 1;  // in use
  WireReport header = Wire({0x00, 0xBB, 0x0B, 0x00, 0x00});
  put_u32le(header, 5 + 16, 512);
  Send(header);
  box_.Store().WriteData(0, Bytes(16, 0x12));
  // Command 0x08 clears Used and every entry and erases the data, but Rom stays.
  Send(Wire({0x00, 0xBB, 0x08, 0x00}));
  const BoxStore& store = box_.Store();
  EXPECT_EQ(store.Used(), 0u);
  EXPECT_EQ(store.Rom(), 4096u);
  for (int g = 1; g <= BoxStore::kGroupCount; ++g) EXPECT_EQ(Range(store.Entry(g), 0, 32), Bytes(32, 0));
  EXPECT_EQ(store.Data()[0], BoxStore::kErasedByte);
}

TEST_F(VirtualBoxTest, WhatIsAnsweredAndWhatBreaksTheProtocol) {
  struct Case {
    const char* what;
    WireReport report;
    bool answered;
    bool error;
  } cases[] = {
      {"keyboard", Wire({0x00, 0xBB, 0x02, 0x0C, 0x01}), false, false},
      {"mouse", Wire({0x00, 0xBB, 0x03, 0x07, 0x02}), false, false},
      {"lcd text", Wire({0x00, 0xBB, 0x07, 0x70}), true, false},
      {"lcd text with a wrong fixed byte", Wire({0x00, 0xBB, 0x07, 0x71}), true, true},
      {"keyboard with a wrong fixed byte", Wire({0x00, 0xBB, 0x02, 0x0C, 0x02}), false, true},
      {"setting", Wire({0x00, 0xBB, 0x0E, 0x00, 0x0B, 0x02}), true, false},
      {"no marker", Wire({0x00, 0xBA, 0x07, 0x70}), false, true},
      {"unknown command", Wire({0x00, 0xBB, 0x05}), false, true},
      {"report ID 1 on the unnumbered interface", Wire({0x01, 0xBB, 0x07, 0x70}), true, true},
      {"report ID 1 in front of a picture data report", Wire({0x01}), false, true},
  };
  for (const Case& c : cases) {
    VirtualBox box(0x6688, 0x2021, 4096);
    // Each case gets a new box, so the errors and the received log hold that report alone;
    // ReceiveWire takes the full report with its ID, unlike Send.
    auto answer = box.ReceiveWire(c.report);
    EXPECT_EQ(answer.has_value(), c.answered) << c.what;
    EXPECT_EQ(!box.ProtocolErrors().empty(), c.error) << c.what;
    ASSERT_EQ(box.Received().size(), 1u);
    EXPECT_EQ(box.Received()[0], c.report) << c.what << ": kept as written, report ID included";
  }
}

TEST_F(VirtualBoxTest, TheSixteenReportsAfterAPictureHeaderArePictureBytes) {
  // Command 0x04 announces a picture; the 16 reports after it are taken as 64 picture bytes each,
  // 1024 bytes for a 128 × 64 screen at 8 rows a byte, whatever they look like.
  Send(Wire({0x00, 0xBB, 0x04, 0x40, 0x40, 0x40}));
  for (int i = 0; i < 16; ++i) {
    // Looks like a keyboard report, but is picture data.
    WireReport w = Wire({0x00, 0xBB, 0x02, 0x0C, 0x01, static_cast<std::uint8_t>(i)});
    EXPECT_TRUE(Send(w)) << "each data report is answered";
  }
  EXPECT_EQ(box_.PicturesShown(), 1);
  EXPECT_TRUE(box_.KeyboardHistory().empty());
  // Report 15 lands at 15 × 64, and its payload byte 4 is i = 15; payload byte 0 of each report,
  // 0xBB, is picture data too.
  EXPECT_EQ(box_.LcdFrame()[15 * 64 + 4], 15);
  // Band layout: byte 0 is column 0 of rows 0-7, bit 0 the top row (0xBB = 10111011).
  EXPECT_TRUE(box_.LcdPixel(0, 0));
  EXPECT_FALSE(box_.LcdPixel(0, 2));
  EXPECT_TRUE(box_.LcdPixel(0, 7));
  EXPECT_TRUE(box_.ProtocolErrors().empty());
}

TEST(SimulatedHidBackend, ListsInterfacesInOrderAndFiltersByIds) {
  SimulatedBoxOptions options;
  options.interfaces = {BoxInterface::Vendor, BoxInterface::Mouse};
  // This box gets only a vendor and a mouse interface, in that order; the added box has three.
  auto sim = MakeSimulatedBox(options);
  sim.backend->AddBox(0x1234, 0x5678, 1024);
  // 0 matches any VID or PID: 5 interfaces for both boxes, 3 for the added box's VID, 2 for the
  // first box's PID 0x2021, none for the mixed pair.
  auto all = sim.backend->Enumerate(0, 0);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].usage_page, 0xFF00);
  EXPECT_EQ(all[1].usage_page, 0x0001);
  EXPECT_EQ(all[1].usage, 0x0002);
  EXPECT_EQ(all[2].vendor_id, 0x1234);
  EXPECT_EQ(sim.backend->Enumerate(0x1234, 0).size(), 3u);
  EXPECT_EQ(sim.backend->Enumerate(0, 0x2021).size(), 2u);
  EXPECT_TRUE(sim.backend->Enumerate(0x1234, 0x2021).empty());

  // An unplugged box drops out of the list, and its path no longer opens.
  sim.box->faults().unplugged = true;
  EXPECT_EQ(sim.backend->Enumerate(0, 0).size(), 3u);
  EXPECT_EQ(sim.backend->OpenPath(all[0].path), nullptr);
}

TEST(SimulatedHidBackend, FaultKnobsActOnTheOpenInterface) {
  auto sim = MakeSimulatedBox();
  const auto list = sim.backend->Enumerate(kSimulatedVid, kSimulatedPid);
  // The default box lists three interfaces, keyboard first and vendor last.
  ASSERT_EQ(list.size(), 3u);
  auto keyboard = sim.backend->OpenPath(list[0].path);
  auto vendor = sim.backend->OpenPath(list[2].path);
  ASSERT_TRUE(keyboard && vendor);
  const WireReport text = Wire({0x00, 0xBB, 0x07, 0x70});
  std::array<std::uint8_t, 65> in{};

  // A write to the keyboard interface returns the full 65 bytes but never reaches the box.
  EXPECT_EQ(keyboard->Write(text), 65);
  EXPECT_EQ(sim.box->ReceivedCount(), 0u) << "only the vendor interface reaches the box";
  EXPECT_EQ(vendor->Write(text), 65);
  // A zero timeout returns the pending 64-byte answer at once; it begins with the command byte
  // 0x07.
  EXPECT_EQ(vendor->Read(in, 0), 64);
  EXPECT_EQ(in[0], 0x07);
  // The report ID the host wrote reaches the box, which takes only 0.
  EXPECT_TRUE(sim.box->ProtocolErrors().empty());
  WireReport numbered = text;
  numbered[0] = 0x01;
  // A numbered report is still taken whole, kept with its ID and logged as a protocol error; its
  // answer is then read off.
  EXPECT_EQ(vendor->Write(numbered), 65);
  EXPECT_EQ(sim.box->Received().back()[0], 0x01);
  EXPECT_EQ(sim.box->ProtocolErrors(),
            std::vector<std::string>{"report ID 01 on an interface without numbered reports"});
  EXPECT_EQ(vendor->Read(in, 0), 64);

  sim.box->faults().short_write = true;
  // A short write reports 64 bytes and the box receives nothing: the count stays at 2.
  EXPECT_EQ(vendor->Write(text), 64);
  EXPECT_EQ(sim.box->ReceivedCount(), 2u);
  sim.box->faults().short_write = false;

  sim.box->faults().silent = true;
  EXPECT_EQ(vendor->Write(text), 65);
  // Silent: the write reaches the box, but the 20 ms read returns 0.
  EXPECT_EQ(vendor->Read(in, 20), 0);
  EXPECT_EQ(sim.box->ReceivedCount(), 3u);

  sim.box->faults().unplugged = true;
  EXPECT_EQ(vendor->Write(text), -1);
  EXPECT_EQ(vendor->Read(in, 20), -1);

  // Clears every knob first, so refuse_open alone keeps the open from working.
  sim.box->faults() = Faults{};
  sim.box->faults().refuse_open = true;
  EXPECT_EQ(sim.backend->OpenPath(list[2].path), nullptr);
}

TEST(SimulatedHidBackend, ANewVidPidIsListedAtOnce) {
  auto sim = MakeSimulatedBox();
  // Command 0x01, then 0xAA, VID 0x1234 and PID 0x5678, low byte first; the list moves to the new
  // ids at once and the header's VID follows.
  WireReport w = Wire({0x00, 0xBB, 0x01, 0xAA, 0x34, 0x12, 0x00, 0x00, 0x78, 0x56});
  sim.box->Receive(std::span(w).subspan(1));
  EXPECT_TRUE(sim.backend->Enumerate(kSimulatedVid, kSimulatedPid).empty());
  EXPECT_EQ(sim.backend->Enumerate(0x1234, 0x5678).size(), 3u);
  EXPECT_EQ(get_u32le(sim.box->Store().Header(), 4), 0x1234u);
}

TEST(SimulatedBoxOptions, ComeFromTheEnvironment) {
  const auto log = std::filesystem::temp_directory_path() / ("pelmar-sim-log-" + std::to_string(getpid()));
  setenv("PELMAR_SIM_LOG", log.c_str(), 1);
  // A comma-separated list of knob names.
  setenv("PELMAR_SIM_FAULT", "silent,short-write", 1);
  std::string error;
  auto options = SimulatedBoxOptionsFromEnvironment(&error);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(options.faults.silent && options.faults.short_write);
  EXPECT_FALSE(options.faults.unplugged || options.faults.refuse_open);

  // An unknown name is reported, with that name in the error.
  setenv("PELMAR_SIM_FAULT", "silent,loud", 1);
  SimulatedBoxOptionsFromEnvironment(&error);
  EXPECT_NE(error.find("loud"), std::string::npos);
  unsetenv("PELMAR_SIM_FAULT");
  unsetenv("PELMAR_SIM_LOG");

  SimulatedBoxOptions with_log;
  with_log.log_path = log.string();
  auto sim = MakeSimulatedBox(with_log);
  const WireReport key = Wire({0x00, 0xBB, 0x02, 0x0C, 0x01, 0x00, 0x04});
  sim.box->Receive(std::span(key).subspan(1));
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The log writes each report as 65 uppercase hex bytes with the ID 00 first, though Receive got
  // 64: 65 × 3 − 1 = 194 characters.
  EXPECT_EQ(line.substr(0, 21), "00 BB 02 0C 01 00 04 ");
  EXPECT_EQ(line.size(), 65u * 3 - 1);
  std::filesystem::remove(log);
}

// What the box was told, in words, one line per command.
TEST_F(VirtualBoxTest, SaysInWordsWhatItWasTold) {
  const struct {
    WireReport report;
    const char* words;
  } cases[] = {
      {Wire({0x00, 0xBB, 0x02, 0x0C, 0x01, 0x02, 0x04}), "key down Left Shift, key down A"},
      {Wire({0x00, 0xBB, 0x02, 0x0C, 0x01, 0x02, 0x04}), "keyboard report, nothing changed"},
      {Wire({0x00, 0xBB, 0x02, 0x0C, 0x01, 0x00, 0x05}), "key up Left Shift, key up A, key down B"},
      {Wire({0x00, 0xBB, 0x03, 0x07, 0x02, 0x05}), "left button down, right button down"},
      {Wire({0x00, 0xBB, 0x03, 0x07, 0x02, 0x01, 0xFB, 0xFF, 0x0A, 0x00, 0xFF}), "right button up, move -5, 10, wheel -1"},
      {Wire({0x00, 0xBB, 0x07, 0x70, 0xFF, 0x00, 0x00, 'z', 'a'}), "LCD text 'za' (mode FF)"},
      {Wire({0x00, 0xBB, 0x07, 0x70, 0x01, 0x02, 0x03, 0xC4, 0xE3}), "LCD text '你' (mode 01, 2 3)"},
      {Wire({0x00, 0xBB, 0x0E, 0x00, 0x0B, 0x04}), "report rate 500 Hz"},
      {Wire({0x00, 0xBB, 0x0E, 0x00, 0x0C, 0x01}), "box setting 0x0C = 1"},
      {Wire({0x00, 0xBB, 0x09, 0x00, 0x03}), "read directory 3"},
      {Wire({0x00, 0xBB, 0x0A, 0x01, 0x80, 0x00, 0x00, 0x00}), "write script data at 0x0080 part 1"},
      {Wire({0x00, 0xBB, 0x0B, 0x00, 0x02}), "write directory group 2"},
      {Wire({0x00, 0xBB, 0x08, 0x00}), "erase store"},
      {Wire({0x00, 0xBB, 0x0D, 0x00, 0x00}), "mouse adaptation read"},
      {Wire({0x00, 0xBB, 0x01, 0xAA, 0x34, 0x12, 0x00, 0x00, 0x78, 0x56}), "new VID/PID 12345678"},
      {Wire({0x00, 0xBB, 0x42}), "unknown command 42"},
  };
  for (const auto& c : cases) {
    Send(c.report);
    // Each command adds exactly one line, as the count check below confirms.
    EXPECT_EQ(box_.Activity().back(), c.words);
  }
  EXPECT_EQ(box_.ActivityCount(), std::size(cases));
  // A picture is one line, once its last data report is in.
  Send(Wire({0x00, 0xBB, 0x04, 0x40, 0x40, 0x40}));
  // Only the 16th data report adds the picture line; these bytes are picture data, not commands.
  for (int i = 0; i < 16; ++i) Send(Wire({0x00, 0xFF}));
  EXPECT_EQ(box_.ActivityCount(), std::size(cases) + 1);
  EXPECT_EQ(box_.Activity().back(), "LCD picture");
}

// LCD text is drawn in the box's font from the top left, 21 characters a
// row; a double-byte character is a hollow box two cells wide; a picture
// shows again after it.
TEST_F(VirtualBoxTest, LcdShowsTextInItsFontThenPicturesAgain) {
  std::string text = "I";  // 'I': rows 0 and 6 columns 1-3, rows 1-5 column 2
  text += std::string("\xC4\xE3");
  text += std::string(18, 'x') + "I";  // 'x' in cells 3-20, the last 'I' wraps into row 1
  // Text starts at wire byte 7, after the fixed 0x70, the mode byte at 4 and bytes 5 and 6.
  WireReport report = Wire({0x00, 0xBB, 0x07, 0x70, 0xFF});
  std::copy(text.begin(), text.end(), report.begin() + 7);
  Send(report);
  ASSERT_EQ(box_.LcdShows(), LcdContent::kText);
  // Checks one 6 × 8 cell against the 'I' glyph described above.
  auto lit_i = [&](int left, int top) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 6; ++x) {
        const bool expected = (y == 0 || y == 6) ? (x >= 1 && x <= 3) : (y < 6 && x == 2);
        ASSERT_EQ(box_.ScreenPixel(left + x, top + y), expected) << x << "," << y;
      }
    }
  };
  lit_i(0, 0);
  // Cells are 6 pixels and 21 fill a row (the two-byte character takes cells 1 and 2, the x's 3 to
  // 20), so the last 'I' starts the second 8-pixel row.
  lit_i(0, 8);
  // The hollow box: cells 1-2, columns 6-16, rows 0-6.
  for (int x = 6; x <= 16; ++x) EXPECT_TRUE(box_.ScreenPixel(x, 0) && box_.ScreenPixel(x, 6)) << x;
  for (int y = 0; y <= 6; ++y) EXPECT_TRUE(box_.ScreenPixel(6, y) && box_.ScreenPixel(16, y)) << y;
  // (10, 3) lies inside the outline and stays dark.
  EXPECT_FALSE(box_.ScreenPixel(10, 3));

  Send(Wire({0x00, 0xBB, 0x04, 0x40, 0x40, 0x40}));
  for (int i = 0; i < 16; ++i) Send(Wire({0x00, 0x00}));
  EXPECT_EQ(box_.LcdShows(), LcdContent::kPicture);
  // The all-zero picture replaces the text: a pixel the first 'I' lit is now off.
  EXPECT_FALSE(box_.ScreenPixel(2, 1));
}

TEST(LcdPng, IsAPictureOtherToolsRead) {
  // Skips unless ImageMagick's convert is on the path.
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
  VirtualBox box(0x6688, 0x2021, 1024);
  const WireReport header = Wire({0x00, 0xBB, 0x04, 0x40, 0x40, 0x40});
  box.Receive(std::span(header).subspan(1));
  for (int i = 0; i < 16; ++i) {
    // Picture byte 0, bit 0, is pixel (0,0) in the band layout.
    const WireReport data = Wire({0x00, static_cast<std::uint8_t>(i == 0 ? 0x01 : 0x00)});  // only pixel 0,0 lit
    box.Receive(std::span(data).subspan(1));
  }
  const auto png = std::filesystem::temp_directory_path() / ("pelmar-lcd-" + std::to_string(getpid()) + ".png");
  // Scale 2 turns the 128 × 64 screen into 256 × 128, so image pixel (2,0) shows LCD pixel (1,0);
  // the lit pixel reads red 32, the unlit one 200.
  ASSERT_TRUE(box.WriteLcdPng(png.string(), 2));
  const std::string command = "convert " + png.string() + " -format '%w %h %[fx:p{0,0}.r*255] %[fx:p{2,0}.r*255]' info:";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char text[128] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  EXPECT_EQ(pclose(out), 0);
  EXPECT_EQ(std::string(text, n), "256 128 32 200");
  std::filesystem::remove(png);
}

}  // namespace
}  // namespace pelmar::sim
