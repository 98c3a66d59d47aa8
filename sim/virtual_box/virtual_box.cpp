/*
 * Emulates the box's vendor interface, one report at a time: a report ID followed by a fixed-size
 * body. ReceiveWire keeps each report in a bounded history and passes it to the hook. While a
 * picture header is pending it collects the report as picture data; otherwise it hands it to
 * Command, which dispatches on the code after the marker byte. Commands update the keyboard and
 * mouse state, the LCD text or frame, the script store, the adaptation block or the settings map.
 * Most return an ack of code and status, while live input and reports without a marker get no
 * answer. Unexpected bytes are added to errors_, and each step is described in the activity log
 * through Note.
 */
#include "sim/virtual_box/virtual_box.h"

#include <algorithm>
#include <cstdio>

#include "platform/byte_order.h"
#include "platform/code_page.h"
#include "platform/hid_usage_names.h"
#include "platform/picture_file.h"
#include "sim/virtual_box/lcd_font.h"

namespace pelmar::sim {

namespace {

// The report ID in front of what the host writes: the vendor interface has
// no numbered reports, so it must be 0.
constexpr std::size_t kReportIdAt = 0;
constexpr std::uint8_t kUnnumbered = 0x00;
// Offsets within a report after its report ID (the command marker is byte 0).
constexpr std::size_t kMarkerAt = 0;
constexpr std::size_t kCodeAt = 1;
constexpr std::size_t kFixedAt = 2;
constexpr std::uint8_t kMarker = 0xBB;

enum Code : std::uint8_t {
  kSetVidPid = 0x01,
  kKeyboard = 0x02,
  kMouse = 0x03,
  kPicture = 0x04,
  kText = 0x07,
  kErase = 0x08,
  kReadDirectory = 0x09,
  kWriteData = 0x0A,
  kWriteDirectory = 0x0B,
  kAdaptation = 0x0D,
  kSetting = 0x0E,
};

// Keyboard: fixed 0x0C 0x01, then modifiers and ten key slots.
constexpr std::uint8_t kKeyboardLength = 0x0C;
constexpr std::uint8_t kKeyboardKind = 0x01;
constexpr std::size_t kModifiersAt = 4;
constexpr std::size_t kKeysAt = 5;
// Mouse: fixed 0x07 0x02, then buttons, x, y, wheel.
constexpr std::uint8_t kMouseLength = 0x07;
constexpr std::uint8_t kMouseKind = 0x02;
constexpr std::size_t kButtonsAt = 4;
constexpr std::size_t kXAt = 5;
constexpr std::size_t kYAt = 7;
constexpr std::size_t kWheelAt = 9;
// LCD text: fixed 0x70, mode, tens, units, 58 text bytes.
constexpr std::uint8_t kTextFixed = 0x70;
constexpr std::size_t kTextModeAt = 3;
constexpr std::size_t kTextTensAt = 4;
constexpr std::size_t kTextUnitsAt = 5;
constexpr std::size_t kTextAt = 6;
// Picture header: fixed 0x40 0x40 0x40; then 16 reports of 64 raw bytes.
constexpr std::uint8_t kPictureFixed = 0x40;
constexpr std::size_t kPictureFixedBytes = 3;
// One chunk per body's worth of frame bytes.
constexpr int kPictureChunks = static_cast<int>(kLcdBytes / kBoxReportBytes);
constexpr int kBandRows = 8;  // a frame byte is one column of 8 rows, bit 0 on top
// SetVidPid: fixed 0xAA, then VID and PID as 32-bit values.
constexpr std::uint8_t kVidPidFixed = 0xAA;
constexpr std::size_t kNewVidAt = 3;
constexpr std::size_t kNewPidAt = 7;
constexpr std::uint32_t kMaxId = 0xFFFF;
// Store commands.
constexpr std::size_t kIndexAt = 3;
constexpr std::size_t kDirectoryDataAt = 4;
// The 24 header bytes plus the first 12 bytes of group 1.
constexpr std::size_t kHeaderAnswerBytes = 36;  // header and the start of group 1
constexpr std::size_t kPartAt = 2;
constexpr std::size_t kAddressAt = 3;
constexpr std::size_t kChunkDataAt = 7;
// One script data command carries part 0, 1 or 2 of a 128-byte run: 56 bytes at the address, 56 at
// address + 56 and 16 at address + 112, all taken from body byte 7 on.
constexpr std::array<std::size_t, 3> kPartOffset = {0, 56, 112};
constexpr std::array<std::size_t, 3> kPartLength = {56, 56, 16};
// Adaptation: 0 read / 1 write, then block bytes 0-59.
constexpr std::size_t kAdaptWriteAt = 3;
constexpr std::size_t kAdaptBlockAt = 4;
// A write carries 60 bytes of the block; the rest of adaptation_ keeps its earlier value.
constexpr std::size_t kAdaptBlockSent = kBoxReportBytes - kAdaptBlockAt;
// Setting: sub-command, value.
constexpr std::size_t kSubCommandAt = 3;
constexpr std::size_t kValueAt = 4;
constexpr std::uint8_t kForcedRate = 0x0B;
// Ack answers: the command code and whether the box took it.
constexpr std::size_t kAckCodeAt = 0;
constexpr std::size_t kAckStatusAt = 1;
constexpr std::uint8_t kAccepted = 0x00;
constexpr std::uint8_t kRefused = 0x01;

// The adaptation block: three parameters, the other bytes the firmware's own.
constexpr std::size_t kParam1At = 24;
constexpr std::size_t kParam2At = 28;
constexpr std::size_t kParam3At = 32;

// A plausible block of a box that has adapted to a mouse.
BoxReport InitialAdaptationBlock() {
  // Byte i holds 0x30 + i before the three parameter words are written over it in little-endian
  // order.
  constexpr std::uint8_t kFirmwareBytesStart = 0x30;
  BoxReport b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(kFirmwareBytesStart + i);
  put_u32le(b, kParam1At, 0x00010203);
  put_u32le(b, kParam2At, 0x00C80064);
  put_u32le(b, kParam3At, 0x00000007);
  return b;
}

// Drops the oldest entry when the deque is full, so a deque filled only here never exceeds limit.
template <typename T>
void PushBounded(std::deque<T>& d, const T& v, std::size_t limit = VirtualBox::kHistoryLimit) {
  if (d.size() == limit) d.pop_front();
  d.push_back(v);
}

// Zero-padded upper-case hex, e.g. Hex(0x1A, 4) gives "001A".
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void Join(std::string& words, const std::string& more) {
  if (!words.empty()) words += ", ";
  words += more;
}

// What changed between two keyboard reports: modifiers and keys, down and up.
std::string KeyboardWords(const KeyboardState& before, const KeyboardState& now) {
  // Modifier changes come first, then released keys (held before but not now), then pressed ones;
  // 0 marks an empty slot, so keys {4} then {4, 5} give only a key down for usage 5.
  std::string words;
  for (unsigned bit = 0; bit < 8; ++bit) {
    const bool was = ((before.modifiers >> bit) & 1) != 0;
    const bool is = ((now.modifiers >> bit) & 1) != 0;
    if (was == is) continue;
    Join(words, std::string(is ? "key down " : "key up ") +
                    KeyUsageName(static_cast<std::uint8_t>(kFirstModifierUsage + bit)));
  }
  auto holds = [](const KeyboardState& k, std::uint8_t key) {
    return std::find(k.keys.begin(), k.keys.end(), key) != k.keys.end();
  };
  for (std::uint8_t key : before.keys) {
    if (key != 0 && !holds(now, key)) Join(words, "key up " + KeyUsageName(key));
  }
  for (std::uint8_t key : now.keys) {
    if (key != 0 && !holds(before, key)) Join(words, "key down " + KeyUsageName(key));
  }
  return words.empty() ? "keyboard report, nothing changed" : words;
}

// Button bits of the mouse report, lowest first.
constexpr std::array<const char*, 5> kButtonNames = {"left", "middle", "right", "side 1", "side 2"};

// Buttons are compared with the previous report, but movement and wheel are relative, so any
// nonzero value is reported.
std::string MouseWords(const MouseState& before, const MouseState& now) {
  std::string words;
  for (unsigned bit = 0; bit < kButtonNames.size(); ++bit) {
    const bool was = ((before.buttons >> bit) & 1) != 0;
    const bool is = ((now.buttons >> bit) & 1) != 0;
    if (was != is) Join(words, std::string(kButtonNames[bit]) + (is ? " button down" : " button up"));
  }
  if (now.x != 0 || now.y != 0) Join(words, "move " + std::to_string(now.x) + ", " + std::to_string(now.y));
  if (now.wheel != 0) Join(words, "wheel " + std::to_string(now.wheel));
  return words.empty() ? "mouse report, nothing changed" : words;
}

constexpr std::array<const char*, 6> kRateNames = {"follow the mouse", "125 Hz", "200 Hz",
                                                   "250 Hz", "500 Hz", "1000 Hz"};

std::string TextWords(const LcdTextState& t) {
  std::string words = "LCD text '" + Cp936ToUtf8(t.text) + "' (mode " + Hex(t.mode, 2);
  // The tens and units appear only when one of them is nonzero.
  if (t.tens != 0 || t.units != 0) words += ", " + std::to_string(t.tens) + " " + std::to_string(t.units);
  return words + ")";
}

// A code page 936 lead byte and the range of the byte after it.
constexpr std::uint8_t kLeadFirst = 0x81;
constexpr std::uint8_t kLeadLast = 0xFE;
constexpr std::uint8_t kTrailFirst = 0x40;
constexpr std::uint8_t kTrailLast = 0xFE;
constexpr std::uint8_t kNotTrail = 0x7F;
// Screen size in whole text cells.
constexpr int kTextColumns = kLcdWidth / kCellWidth;
constexpr int kTextRows = kLcdHeight / kCellHeight;

}  // namespace

VirtualBox::VirtualBox(std::uint16_t vid, std::uint16_t pid, std::uint32_t rom_bytes)
    : vid_(vid), pid_(pid), adaptation_(InitialAdaptationBlock()), store_(rom_bytes, vid, pid) {}

// For callers that pass the body alone: it is placed after a zero report ID and cut or zero-padded
// to the body size.
std::optional<BoxReport> VirtualBox::Receive(std::span<const std::uint8_t> report) {
  WireReport wire{};
  std::copy_n(report.begin(), std::min(report.size(), kBoxReportBytes), wire.begin() + 1);
  return ReceiveWire(wire);
}

std::optional<BoxReport> VirtualBox::ReceiveWire(std::span<const std::uint8_t> wire_report) {
  WireReport wire{};
  // Shorter reports are padded with zeros.
  std::copy_n(wire_report.begin(), std::min(wire_report.size(), wire.size()), wire.begin());
  // Every report is kept and passed to the hook before any check, so malformed ones appear in the
  // history and the log too.
  Keep(wire);
  // A nonzero report ID is recorded as an error, but the report is still handled.
  if (wire[kReportIdAt] != kUnnumbered) {
    char text[64];
    std::snprintf(text, sizeof text, "report ID %02X on an interface without numbered reports", wire[kReportIdAt]);
    errors_.emplace_back(text);
  }
  BoxReport r{};
  std::copy(wire.begin() + 1, wire.end(), r.begin());

  // The 16 reports after a picture header are picture bytes, whatever they hold.
  if (picture_chunks_pending_ > 0) {
    const auto chunk = static_cast<std::size_t>(kPictureChunks - picture_chunks_pending_);
    std::copy(r.begin(), r.end(), lcd_frame_.begin() + static_cast<std::ptrdiff_t>(chunk * kBoxReportBytes));
    if (--picture_chunks_pending_ == 0) {
      ++pictures_shown_;
      lcd_shows_ = LcdContent::kPicture;
      Note("LCD picture");
    }
    return Ack(kPicture);
  }
  return Command(r);
}

void VirtualBox::Keep(const WireReport& wire) {
  PushBounded(received_, wire);
  ++received_count_;
  if (hook_) hook_(wire);
}

void VirtualBox::Note(std::string words) {
  PushBounded(activity_, words, kActivityLimit);
  ++activity_count_;
}

// Counts, the activity log and errors are kept.
void VirtualBox::ClearReceived() {
  received_.clear();
  keyboard_history_.clear();
  mouse_history_.clear();
}

BoxReport VirtualBox::Ack(std::uint8_t command, bool accepted) const {
  BoxReport a{};
  a[kAckCodeAt] = command;
  a[kAckStatusAt] = accepted ? kAccepted : kRefused;
  return a;
}

// The byte number in the message counts the report ID as byte 0, hence at + 1; a mismatch is only
// recorded and the command still runs.
void VirtualBox::ExpectFixed(std::span<const std::uint8_t, kBoxReportBytes> r, std::size_t at, std::uint8_t value,
                             const char* command) {
  if (r[at] == value) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s: byte %zu is %02X, expected %02X", command, at + 1, r[at], value);
  errors_.emplace_back(text);
}

// The returned body is the answer the host reads back; nothing means no answer.
std::optional<BoxReport> VirtualBox::Command(std::span<const std::uint8_t, kBoxReportBytes> r) {
  if (r[kMarkerAt] != kMarker) {
    errors_.emplace_back("report without command marker");
    Note("report without command marker");
    return std::nullopt;
  }
  const std::uint8_t code = r[kCodeAt];
  switch (code) {
    case kKeyboard: {
      ExpectFixed(r, kFixedAt, kKeyboardLength, "keyboard");
      ExpectFixed(r, kFixedAt + 1, kKeyboardKind, "keyboard");
      // The previous state is kept only to describe what changed.
      const KeyboardState before = keyboard_;
      keyboard_.modifiers = r[kModifiersAt];
      std::copy_n(r.begin() + kKeysAt, keyboard_.keys.size(), keyboard_.keys.begin());
      PushBounded(keyboard_history_, keyboard_);
      Note(KeyboardWords(before, keyboard_));
      return std::nullopt;  // live input is not answered
    }
    case kMouse: {
      ExpectFixed(r, kFixedAt, kMouseLength, "mouse");
      ExpectFixed(r, kFixedAt + 1, kMouseKind, "mouse");
      const MouseState before = mouse_;
      mouse_.buttons = r[kButtonsAt];
      // X and Y are signed 16-bit little-endian values; the wheel is a signed byte.
      mouse_.x = static_cast<std::int16_t>(get_u16le(r, kXAt));
      mouse_.y = static_cast<std::int16_t>(get_u16le(r, kYAt));
      mouse_.wheel = static_cast<std::int8_t>(r[kWheelAt]);
      PushBounded(mouse_history_, mouse_);
      Note(MouseWords(before, mouse_));
      return std::nullopt;
    }
    case kPicture:
      for (std::size_t i = 0; i < kPictureFixedBytes; ++i) ExpectFixed(r, kFixedAt + i, kPictureFixed, "picture");
      // Arms chunk collection in ReceiveWire for the following reports.
      picture_chunks_pending_ = kPictureChunks;
      return Ack(code);
    case kText: {
      ExpectFixed(r, kFixedAt, kTextFixed, "lcd text");
      lcd_text_.mode = r[kTextModeAt];
      lcd_text_.tens = r[kTextTensAt];
      lcd_text_.units = r[kTextUnitsAt];
      auto begin = r.begin() + kTextAt;
      // The text ends at the first zero byte within the text field, or fills the whole field.
      auto end = std::find(begin, begin + kLcdTextBytes, std::uint8_t{0});
      lcd_text_.text.assign(begin, end);
      lcd_shows_ = LcdContent::kText;
      // Drawing here keeps ScreenPixel a plain lookup.
      DrawText();
      Note(TextWords(lcd_text_));
      return Ack(code);
    }
    case kSetVidPid: {
      ExpectFixed(r, kFixedAt, kVidPidFixed, "set vid/pid");
      const std::uint32_t vid = get_u32le(r, kNewVidAt);
      const std::uint32_t pid = get_u32le(r, kNewPidAt);
      // Values beyond 16 bits are refused and leave VID, PID and the store unchanged.
      if (vid > kMaxId || pid > kMaxId) {
        errors_.emplace_back("set vid/pid: value beyond 16 bits");
        return Ack(code, false);
      }
      vid_ = static_cast<std::uint16_t>(vid);
      pid_ = static_cast<std::uint16_t>(pid);
      new_vid_pid_ = std::make_pair(vid_, pid_);
      // The store header follows, so a directory read shows the new identity.
      store_.SetIdentity(vid_, pid_);
      Note("new VID/PID " + Hex(vid_, 4) + Hex(pid_, 4));
      return Ack(code);
    }
    case kErase:
      ExpectFixed(r, kFixedAt, 0, "erase store");
      store_.Erase();
      Note("erase store");
      return Ack(code);
    case kReadDirectory: {
      ExpectFixed(r, kFixedAt, 0, "read directory");
      BoxReport answer{};
      // Index 0 answers the header, 1 to 5 a group entry, any other index an all-zero body; this
      // command answers with data, not an ack.
      const int index = r[kIndexAt];
      Note("read directory " + std::to_string(index));
      if (index == 0) {
        // The header and, as the box's memory continues, the start of group 1.
        auto dir = store_.Directory();
        std::copy_n(dir.begin(), kHeaderAnswerBytes, answer.begin());
      } else if (index <= BoxStore::kGroupCount) {
        auto entry = store_.Entry(index);
        std::copy(entry.begin(), entry.end(), answer.begin());
      }
      return answer;
    }
    case kWriteData: {
      // Byte 2 holds the part number, so there is no fixed byte to check. Part 1 at address 0x100
      // writes 56 bytes at 0x138; data that does not fit the store gets a refused ack and nothing
      // is written.
      const std::size_t part = r[kPartAt];
      if (part >= kPartOffset.size()) {
        errors_.emplace_back("write script data: part number beyond 2");
        return Ack(code, false);
      }
      const std::uint32_t address = get_u32le(r, kAddressAt);
      Note("write script data at 0x" + Hex(address, 4) + " part " + std::to_string(part));
      // The first test keeps address + offset from wrapping before the store sees it.
      const bool fits = address <= UINT32_MAX - kPartOffset[part] &&
                        store_.WriteData(static_cast<std::uint32_t>(address + kPartOffset[part]),
                                         std::span<const std::uint8_t>(r).subspan(kChunkDataAt, kPartLength[part]));
      return Ack(code, fits);
    }
    case kWriteDirectory: {
      ExpectFixed(r, kFixedAt, 0, "write directory");
      const int index = r[kIndexAt];
      // The 60 bytes after the index; the header takes the first 24 of them, an entry the first
      // 32.
      auto data = std::span<const std::uint8_t>(r).subspan(kDirectoryDataAt);
      Note(index == 0 ? std::string("write directory header") : "write directory group " + std::to_string(index));
      if (index == 0) {
        store_.WriteHeader(data.first(BoxStore::kHeaderBytes));
      } else if (index <= BoxStore::kGroupCount) {
        store_.WriteEntry(index, data.first(BoxStore::kEntryBytes));
      } else {
        return Ack(code, false);
      }
      return Ack(code);
    }
    case kAdaptation:
      ExpectFixed(r, kFixedAt, 0, "mouse adaptation");
      // A read answers the whole stored block, including the bytes a write cannot reach, instead
      // of an ack.
      if (r[kAdaptWriteAt] == 0) {
        Note("mouse adaptation read");
        return adaptation_;
      }
      Note("mouse adaptation write");
      std::copy_n(r.begin() + kAdaptBlockAt, kAdaptBlockSent, adaptation_.begin());
      ++adaptation_writes_;
      return Ack(code);
    case kSetting:
      ExpectFixed(r, kFixedAt, 0, "box setting");
      // Every sub-command's last value is kept; only the forced rate with a value 0 to 5 gets a
      // named note.
      settings_[r[kSubCommandAt]] = r[kValueAt];
      if (r[kSubCommandAt] == kForcedRate && r[kValueAt] < kRateNames.size()) {
        Note(std::string("report rate ") + kRateNames[r[kValueAt]]);
      } else {
        Note("box setting 0x" + Hex(r[kSubCommandAt], 2) + " = " + std::to_string(r[kValueAt]));
      }
      return Ack(code);
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "unknown command %02X", code);
      errors_.emplace_back(text);
      Note(text);
      return std::nullopt;
    }
  }
}

// The frame is bands of 8 rows with one byte per column per band and bit 0 on top, so (3, 10) is
// bit 2 of byte kLcdWidth + 3; pixels off the screen read as unlit.
bool VirtualBox::LcdPixel(int x, int y) const {
  if (x < 0 || x >= kLcdWidth || y < 0 || y >= kLcdHeight) return false;
  const std::uint8_t b = lcd_frame_[static_cast<std::size_t>((y / kBandRows) * kLcdWidth + x)];
  return ((b >> (y % kBandRows)) & 1) != 0;
}

// Renders lcd_text_ into text_screen_ cell by cell, wrapping at the column count and dropping what
// does not fit after the last row.
void VirtualBox::DrawText() {
  text_screen_.fill(false);
  auto set = [this](int x, int y) {
    if (x >= 0 && x < kLcdWidth && y >= 0 && y < kLcdHeight) text_screen_[static_cast<std::size_t>(y * kLcdWidth + x)] = true;
  };
  // A hollow box `cells` wide for a character without a glyph.
  auto hollow = [&](int left, int top, int cells) {
    // A one-cell box is 5 pixels wide like a glyph, a two-cell box 11; both are a glyph high.
    const int right = left + cells * kCellWidth - 2;
    const int bottom = top + kGlyphHeight - 1;
    for (int x = left; x <= right; ++x) {
      set(x, top);
      set(x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
      set(left, y);
      set(right, y);
    }
  };
  const std::string& text = lcd_text_.text;
  int column = 0, row = 0;
  for (std::size_t i = 0; i < text.size() && row < kTextRows; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // A pair needs a lead byte and a valid byte after it; a lead byte at the end or before an
    // invalid byte stands alone and, since Glyph has nothing above 0x7E, becomes a one-cell hollow
    // box.
    const bool double_byte = byte >= kLeadFirst && byte <= kLeadLast && i + 1 < text.size() &&
                             static_cast<std::uint8_t>(text[i + 1]) >= kTrailFirst &&
                             static_cast<std::uint8_t>(text[i + 1]) <= kTrailLast &&
                             static_cast<std::uint8_t>(text[i + 1]) != kNotTrail;
    const int cells = double_byte ? 2 : 1;
    // A character that would cross the right edge starts the next row, so a double-byte character
    // is never split.
    if (column + cells > kTextColumns) {
      column = 0;
      if (++row == kTextRows) break;
    }
    const int left = column * kCellWidth;
    const int top = row * kCellHeight;
    if (double_byte) {
      hollow(left, top, 2);
      // Skips the pair's second byte.
      ++i;
    } else if (const auto glyph = Glyph(byte)) {
      for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
          // Bit 4 is the leftmost column, so x = 0 tests bit 4.
          if (((*glyph)[static_cast<std::size_t>(y)] >> (kGlyphWidth - 1 - x)) & 1) set(left + x, top + y);
        }
      }
    } else {
      hollow(left, top, 1);
    }
    column += cells;
  }
}

bool VirtualBox::ScreenPixel(int x, int y) const {
  // The picture shows until a text command switches back; the rendered text stays until the next
  // text command.
  if (lcd_shows_ == LcdContent::kPicture) return LcdPixel(x, y);
  if (x < 0 || x >= kLcdWidth || y < 0 || y >= kLcdHeight) return false;
  return text_screen_[static_cast<std::size_t>(y * kLcdWidth + x)];
}

// Nothing until the forced-rate sub-command has been set at least once.
std::optional<std::uint8_t> VirtualBox::ForcedReportRate() const {
  auto it = settings_.find(kForcedRate);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

// Each LCD pixel becomes a scale x scale block; lit pixels get the lower gray, 0x20, the others
// 0xC8. A scale below 1 gives a size WriteGrayPng refuses, so it returns false.
bool VirtualBox::WriteLcdPng(const std::string& path, int scale) const {
  constexpr std::uint8_t kLitGray = 0x20;
  constexpr std::uint8_t kDarkGray = 0xC8;
  const int w = kLcdWidth * scale;
  const int h = kLcdHeight * scale;
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      gray[static_cast<std::size_t>(y * w + x)] = ScreenPixel(x / scale, y / scale) ? kLitGray : kDarkGray;
    }
  }
  return pelmar::WriteGrayPng(path, w, h, gray);
}

}  // namespace pelmar::sim
