// The request layout every box command shares and the persistent request
// buffer each command owns. A buffer is created once with its fixed bytes;
// an operation writes only its own fields, every other byte keeps its value
// for the whole run (this is where the live keyboard and mouse state lives).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmar {

inline constexpr std::size_t kReportSize = 65;  // report ID + 64 bytes
inline constexpr std::size_t kAnswerSize = 64;  // an answer without its report ID
inline constexpr std::uint8_t kReportId = 0x00;
inline constexpr std::uint8_t kMarker = 0xBB;

// Byte offsets shared by every command request.
inline constexpr std::size_t kReportIdAt = 0;
inline constexpr std::size_t kMarkerAt = 1;
inline constexpr std::size_t kCommandAt = 2;
inline constexpr std::size_t kFixedAt = 3;
inline constexpr std::size_t kFieldsAt = 4;

using CommandBuffer = std::array<std::uint8_t, kReportSize>;
using Answer = std::array<std::uint8_t, kAnswerSize>;

// Every command the program sends, by its code.
enum class CommandCode : std::uint8_t {
  SetVidPid = 0x01,
  KeyboardReport = 0x02,
  MouseReport = 0x03,
  LcdPicture = 0x04,
  LcdText = 0x07,
  EraseStore = 0x08,
  ReadDirectory = 0x09,
  WriteScriptData = 0x0A,
  WriteDirectory = 0x0B,
  MouseAdaptation = 0x0D,
  BoxSetting = 0x0E,
};

inline constexpr std::size_t kCommandCount = 11;

// One buffer per command, each as the command table creates it.
struct CommandBuffers {
  CommandBuffers();
  std::array<CommandBuffer, kCommandCount> buffers;
};

// A request buffer as the command table creates it: report ID, marker, code
// and the command's fixed bytes, the rest zero.
CommandBuffer InitialCommandBuffer(CommandCode code);

// The process-wide persistent buffer of a command.
CommandBuffer& Buffer(CommandCode code);

}  // namespace pelmar
