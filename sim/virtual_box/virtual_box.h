// The box's side of its HID command protocol, written from the protocol's
// definition: it parses every report that reaches its vendor interface,
// keeps what it was told, and builds the answer a box would send.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/virtual_box/box_store.h"

namespace pelmar::sim {

inline constexpr std::size_t kBoxReportBytes = 64;  // a report as the box sees it, without report ID
inline constexpr std::size_t kWireReportBytes = 65;  // as the host writes it, report ID first
inline constexpr int kLcdWidth = 128;
inline constexpr int kLcdHeight = 64;
inline constexpr std::size_t kLcdBytes = kLcdWidth * kLcdHeight / 8;
inline constexpr std::size_t kLcdTextBytes = 58;

using BoxReport = std::array<std::uint8_t, kBoxReportBytes>;
using WireReport = std::array<std::uint8_t, kWireReportBytes>;

// Faults a test or the simulate mode can switch on.
struct Faults {
  bool silent = false;       // takes every report but never answers
  bool unplugged = false;    // gone: not listed, writes and reads fail
  bool short_write = false;  // writes fall one byte short and do not arrive
  bool refuse_open = false;  // listed, but another program holds it
  bool not_allowed = false;  // listed, but this user may not open it (no udev rule)
  std::chrono::milliseconds answer_delay{0};  // answers come this late
};

struct KeyboardState {
  std::uint8_t modifiers = 0;
  std::array<std::uint8_t, 10> keys{};
  bool operator==(const KeyboardState&) const = default;
};

struct MouseState {
  std::uint8_t buttons = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int8_t wheel = 0;
  bool operator==(const MouseState&) const = default;
};

// What the LCD shows: the last picture, or the last text drawn in the box's font.
enum class LcdContent { kPicture, kText };

struct LcdTextState {
  std::uint8_t mode = 0;
  std::uint8_t tens = 0;
  std::uint8_t units = 0;
  std::string text;  // code page 936, up to the first zero byte
};

class VirtualBox {
 public:
  // Reports, keyboard and mouse states kept for inspection (older ones drop out).
  static constexpr std::size_t kHistoryLimit = 1 << 16;
  // Lines of the activity log kept (older ones drop out).
  static constexpr std::size_t kActivityLimit = 1000;

  VirtualBox(std::uint16_t vid, std::uint16_t pid, std::uint32_t rom_bytes);

  // One report as the host wrote it to the vendor interface, report ID
  // first. The interface has no numbered reports: an ID other than 0 is a
  // protocol error (the report is still read, so that one fault does not
  // hide behind the next). Returns the box's answer when the command has one.
  std::optional<BoxReport> ReceiveWire(std::span<const std::uint8_t> wire);
  // One report after a report ID of 0 (the command marker first).
  std::optional<BoxReport> Receive(std::span<const std::uint8_t> report);

  // The identity under which the box presents itself (changed by SetVidPid).
  std::uint16_t vid() const { return vid_; }
  std::uint16_t pid() const { return pid_; }

  Faults& faults() { return faults_; }

  // Every report received, in wire form (the report ID as written first), oldest first.
  const std::deque<WireReport>& Received() const { return received_; }
  std::uint64_t ReceivedCount() const { return received_count_; }
  void ClearReceived();
  // Called for every report received, in wire form.
  void SetReceiveHook(std::function<void(std::span<const std::uint8_t>)> hook) { hook_ = std::move(hook); }
  // Requests that broke the protocol (a report ID, bad marker, unknown command, wrong fixed bytes).
  const std::vector<std::string>& ProtocolErrors() const { return errors_; }

  // Keyboard and mouse as the last report left them, and one entry per report.
  const KeyboardState& Keyboard() const { return keyboard_; }
  const std::deque<KeyboardState>& KeyboardHistory() const { return keyboard_history_; }
  const MouseState& Mouse() const { return mouse_; }
  const std::deque<MouseState>& MouseHistory() const { return mouse_history_; }

  const LcdTextState& LcdText() const { return lcd_text_; }
  // The LCD frame in band layout, and one pixel of it (true = lit).
  std::span<const std::uint8_t, kLcdBytes> LcdFrame() const { return lcd_frame_; }
  bool LcdPixel(int x, int y) const;
  int PicturesShown() const { return pictures_shown_; }
  // The LCD as a person sees it: after a picture its pixels, after an LCD
  // text that text from the top left in the box's 6 x 8 font (21 characters
  // a row, wrapping; a double-byte character, for which the box has no
  // glyph, as a hollow box two cells wide). Every text mode draws the same.
  LcdContent LcdShows() const { return lcd_shows_; }
  bool ScreenPixel(int x, int y) const;
  // Writes the LCD as a person sees it as a PNG, `scale` image pixels per LCD pixel.
  bool WriteLcdPng(const std::string& path, int scale = 4) const;

  // What the box was told, in words, one line per command ("key down A",
  // "LCD text 'zandor'"); a picture is one line once its 16 data reports are in.
  const std::deque<std::string>& Activity() const { return activity_; }
  // Lines written since the box was made (also those that dropped out).
  std::uint64_t ActivityCount() const { return activity_count_; }

  // The VID/PID of the last SetVidPid, if any.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> NewVidPid() const { return new_vid_pid_; }
  // The external-mouse adaptation block as the box keeps it.
  const BoxReport& AdaptationBlock() const { return adaptation_; }
  BoxReport& AdaptationBlock() { return adaptation_; }
  int AdaptationWrites() const { return adaptation_writes_; }
  // Forced report rate index, once set; other settings by sub-command.
  std::optional<std::uint8_t> ForcedReportRate() const;
  const std::map<std::uint8_t, std::uint8_t>& Settings() const { return settings_; }

  const BoxStore& Store() const { return store_; }
  BoxStore& Store() { return store_; }

 private:
  std::optional<BoxReport> Command(std::span<const std::uint8_t, kBoxReportBytes> r);
  void ExpectFixed(std::span<const std::uint8_t, kBoxReportBytes> r, std::size_t at, std::uint8_t value,
                   const char* command);
  void Keep(const WireReport& wire);
  void Note(std::string words);
  void DrawText();
  BoxReport Ack(std::uint8_t command, bool accepted = true) const;

  std::uint16_t vid_;
  std::uint16_t pid_;
  Faults faults_;
  std::deque<WireReport> received_;
  std::uint64_t received_count_ = 0;
  std::function<void(std::span<const std::uint8_t>)> hook_;
  std::vector<std::string> errors_;
  KeyboardState keyboard_;
  std::deque<KeyboardState> keyboard_history_;
  MouseState mouse_;
  std::deque<MouseState> mouse_history_;
  LcdTextState lcd_text_;
  std::array<std::uint8_t, kLcdBytes> lcd_frame_{};
  std::array<bool, kLcdWidth * kLcdHeight> text_screen_{};
  LcdContent lcd_shows_ = LcdContent::kPicture;
  std::deque<std::string> activity_;
  std::uint64_t activity_count_ = 0;
  int picture_chunks_pending_ = 0;
  int pictures_shown_ = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> new_vid_pid_;
  BoxReport adaptation_{};
  int adaptation_writes_ = 0;
  std::map<std::uint8_t, std::uint8_t> settings_;
  BoxStore store_;
};

}  // namespace pelmar::sim
