/*
 * Creates each command's request buffer from a fixed table of codes and leading bytes, and hands
 * out the process-wide copy kept in BoxLinkState, found by the command's row in that table.
 */
#include "boxlink/command_buffer.h"

#include <algorithm>

#include "boxlink/box_link_state.h"

namespace pelmar {

namespace {

// The command table: the bytes from byte 3 on that a buffer starts with.
struct CommandRow {
  CommandCode code;
  std::array<std::uint8_t, 3> fixed;  // bytes 3, 4, 5
};

// Row order is storage order: the constructor fills buffers by row and Buffer finds a code by its
// row, so each code must appear exactly once.
constexpr std::array<CommandRow, kCommandCount> kCommandTable = {{
    {CommandCode::SetVidPid, {0xAA, 0x00, 0x00}},
    {CommandCode::KeyboardReport, {0x0C, 0x01, 0x00}},
    {CommandCode::MouseReport, {0x07, 0x02, 0x00}},
    {CommandCode::LcdPicture, {0x40, 0x40, 0x40}},
    {CommandCode::LcdText, {0x70, 0x00, 0x00}},
    {CommandCode::EraseStore, {0x00, 0x00, 0x00}},
    {CommandCode::ReadDirectory, {0x00, 0x00, 0x00}},
    {CommandCode::WriteScriptData, {0x00, 0x00, 0x00}},
    {CommandCode::WriteDirectory, {0x00, 0x00, 0x00}},
    {CommandCode::MouseAdaptation, {0x00, 0x00, 0x00}},
    {CommandCode::BoxSetting, {0x00, 0x00, 0x00}},
}};

std::size_t RowOf(CommandCode code) {
  auto it = std::find_if(kCommandTable.begin(), kCommandTable.end(),
                         [code](const CommandRow& r) { return r.code == code; });
  return static_cast<std::size_t>(it - kCommandTable.begin());
}

}  // namespace

CommandBuffer InitialCommandBuffer(CommandCode code) {
  CommandBuffer b{};
  b[kReportIdAt] = kReportId;
  b[kMarkerAt] = kMarker;
  b[kCommandAt] = static_cast<std::uint8_t>(code);
  const auto& fixed = kCommandTable[RowOf(code)].fixed;
  // Bytes 4 and 5 are also field offsets, so an operation writing there replaces them, as LcdText
  // does with its mode at byte 4.
  std::copy(fixed.begin(), fixed.end(), b.begin() + kFixedAt);
  return b;
}

CommandBuffers::CommandBuffers() {
  for (std::size_t i = 0; i < kCommandCount; ++i) buffers[i] = InitialCommandBuffer(kCommandTable[i].code);
}

CommandBuffer& Buffer(CommandCode code) { return BoxLink().buffers.buffers[RowOf(code)]; }

}  // namespace pelmar
