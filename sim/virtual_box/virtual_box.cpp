#include "sim/virtual_box/virtual_box.h"

#include <algorithm>
#include <cstdio>

#include "platform/byte_order.h"
#include "sim/virtual_box/png_image.h"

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
constexpr std::size_t kHeaderAnswerBytes = 36;  // header and the start of group 1
constexpr std::size_t kPartAt = 2;
constexpr std::size_t kAddressAt = 3;
constexpr std::size_t kChunkDataAt = 7;
constexpr std::array<std::size_t, 3> kPartOffset = {0, 56, 112};
constexpr std::array<std::size_t, 3> kPartLength = {56, 56, 16};
// Adaptation: 0 read / 1 write, then block bytes 0-59.
constexpr std::size_t kAdaptWriteAt = 3;
constexpr std::size_t kAdaptBlockAt = 4;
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
  constexpr std::uint8_t kFirmwareBytesStart = 0x30;
  BoxReport b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(kFirmwareBytesStart + i);
  put_u32le(b, kParam1At, 0x00010203);
  put_u32le(b, kParam2At, 0x00C80064);
  put_u32le(b, kParam3At, 0x00000007);
  return b;
}

template <typename T>
void PushBounded(std::deque<T>& d, const T& v) {
  if (d.size() == VirtualBox::kHistoryLimit) d.pop_front();
  d.push_back(v);
}

}  // namespace

VirtualBox::VirtualBox(std::uint16_t vid, std::uint16_t pid, std::uint32_t rom_bytes)
    : vid_(vid), pid_(pid), adaptation_(InitialAdaptationBlock()), store_(rom_bytes, vid, pid) {}

std::optional<BoxReport> VirtualBox::Receive(std::span<const std::uint8_t> report) {
  WireReport wire{};
  std::copy_n(report.begin(), std::min(report.size(), kBoxReportBytes), wire.begin() + 1);
  return ReceiveWire(wire);
}

std::optional<BoxReport> VirtualBox::ReceiveWire(std::span<const std::uint8_t> wire_report) {
  WireReport wire{};
  std::copy_n(wire_report.begin(), std::min(wire_report.size(), wire.size()), wire.begin());
  Keep(wire);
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
    if (--picture_chunks_pending_ == 0) ++pictures_shown_;
    return Ack(kPicture);
  }
  return Command(r);
}

void VirtualBox::Keep(const WireReport& wire) {
  PushBounded(received_, wire);
  ++received_count_;
  if (hook_) hook_(wire);
}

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

void VirtualBox::ExpectFixed(std::span<const std::uint8_t, kBoxReportBytes> r, std::size_t at, std::uint8_t value,
                             const char* command) {
  if (r[at] == value) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s: byte %zu is %02X, expected %02X", command, at + 1, r[at], value);
  errors_.emplace_back(text);
}

std::optional<BoxReport> VirtualBox::Command(std::span<const std::uint8_t, kBoxReportBytes> r) {
  if (r[kMarkerAt] != kMarker) {
    errors_.emplace_back("report without command marker");
    return std::nullopt;
  }
  const std::uint8_t code = r[kCodeAt];
  switch (code) {
    case kKeyboard: {
      ExpectFixed(r, kFixedAt, kKeyboardLength, "keyboard");
      ExpectFixed(r, kFixedAt + 1, kKeyboardKind, "keyboard");
      keyboard_.modifiers = r[kModifiersAt];
      std::copy_n(r.begin() + kKeysAt, keyboard_.keys.size(), keyboard_.keys.begin());
      PushBounded(keyboard_history_, keyboard_);
      return std::nullopt;  // live input is not answered
    }
    case kMouse: {
      ExpectFixed(r, kFixedAt, kMouseLength, "mouse");
      ExpectFixed(r, kFixedAt + 1, kMouseKind, "mouse");
      mouse_.buttons = r[kButtonsAt];
      mouse_.x = static_cast<std::int16_t>(get_u16le(r, kXAt));
      mouse_.y = static_cast<std::int16_t>(get_u16le(r, kYAt));
      mouse_.wheel = static_cast<std::int8_t>(r[kWheelAt]);
      PushBounded(mouse_history_, mouse_);
      return std::nullopt;
    }
    case kPicture:
      for (std::size_t i = 0; i < kPictureFixedBytes; ++i) ExpectFixed(r, kFixedAt + i, kPictureFixed, "picture");
      picture_chunks_pending_ = kPictureChunks;
      return Ack(code);
    case kText: {
      ExpectFixed(r, kFixedAt, kTextFixed, "lcd text");
      lcd_text_.mode = r[kTextModeAt];
      lcd_text_.tens = r[kTextTensAt];
      lcd_text_.units = r[kTextUnitsAt];
      auto begin = r.begin() + kTextAt;
      auto end = std::find(begin, begin + kLcdTextBytes, std::uint8_t{0});
      lcd_text_.text.assign(begin, end);
      return Ack(code);
    }
    case kSetVidPid: {
      ExpectFixed(r, kFixedAt, kVidPidFixed, "set vid/pid");
      const std::uint32_t vid = get_u32le(r, kNewVidAt);
      const std::uint32_t pid = get_u32le(r, kNewPidAt);
      if (vid > kMaxId || pid > kMaxId) {
        errors_.emplace_back("set vid/pid: value beyond 16 bits");
        return Ack(code, false);
      }
      vid_ = static_cast<std::uint16_t>(vid);
      pid_ = static_cast<std::uint16_t>(pid);
      new_vid_pid_ = std::make_pair(vid_, pid_);
      store_.SetIdentity(vid_, pid_);
      return Ack(code);
    }
    case kErase:
      ExpectFixed(r, kFixedAt, 0, "erase store");
      store_.Erase();
      return Ack(code);
    case kReadDirectory: {
      ExpectFixed(r, kFixedAt, 0, "read directory");
      BoxReport answer{};
      const int index = r[kIndexAt];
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
      const std::size_t part = r[kPartAt];
      if (part >= kPartOffset.size()) {
        errors_.emplace_back("write script data: part number beyond 2");
        return Ack(code, false);
      }
      const std::uint32_t address = get_u32le(r, kAddressAt);
      const bool fits = address <= UINT32_MAX - kPartOffset[part] &&
                        store_.WriteData(static_cast<std::uint32_t>(address + kPartOffset[part]),
                                         std::span<const std::uint8_t>(r).subspan(kChunkDataAt, kPartLength[part]));
      return Ack(code, fits);
    }
    case kWriteDirectory: {
      ExpectFixed(r, kFixedAt, 0, "write directory");
      const int index = r[kIndexAt];
      auto data = std::span<const std::uint8_t>(r).subspan(kDirectoryDataAt);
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
      if (r[kAdaptWriteAt] == 0) return adaptation_;
      std::copy_n(r.begin() + kAdaptBlockAt, kAdaptBlockSent, adaptation_.begin());
      ++adaptation_writes_;
      return Ack(code);
    case kSetting:
      ExpectFixed(r, kFixedAt, 0, "box setting");
      settings_[r[kSubCommandAt]] = r[kValueAt];
      return Ack(code);
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "unknown command %02X", code);
      errors_.emplace_back(text);
      return std::nullopt;
    }
  }
}

bool VirtualBox::LcdPixel(int x, int y) const {
  if (x < 0 || x >= kLcdWidth || y < 0 || y >= kLcdHeight) return false;
  const std::uint8_t b = lcd_frame_[static_cast<std::size_t>((y / kBandRows) * kLcdWidth + x)];
  return ((b >> (y % kBandRows)) & 1) != 0;
}

std::optional<std::uint8_t> VirtualBox::ForcedReportRate() const {
  auto it = settings_.find(kForcedRate);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

bool VirtualBox::WriteLcdPng(const std::string& path, int scale) const {
  constexpr std::uint8_t kLitGray = 0x20;
  constexpr std::uint8_t kDarkGray = 0xC8;
  const int w = kLcdWidth * scale;
  const int h = kLcdHeight * scale;
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      gray[static_cast<std::size_t>(y * w + x)] = LcdPixel(x / scale, y / scale) ? kLitGray : kDarkGray;
    }
  }
  return WriteGrayPng(path, w, h, gray);
}

}  // namespace pelmar::sim
