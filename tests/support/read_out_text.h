// The store read-out of the simulated box (VID 6688, PID 2021, 64 KB) as the
// editor and pelmar-cli show it, with "\n" line ends.
#pragma once

#include <cstdint>
#include <string>

namespace pelmar::test {

// A group that holds no script.
inline std::string FreeGroup(int group) { return "\tindex[" + std::to_string(group) + "]：[未使用]\n"; }

// Groups from..5 free.
inline std::string FreeGroups(int from) {
  std::string lines;
  for (int group = from; group <= 5; ++group) lines += FreeGroup(group);
  return lines;
}

// The header lines with `used` bytes in use, followed by the lines of the five groups.
inline std::string ReadOutText(std::uint32_t used, const std::string& group_lines) {
  return "板载信息如下:\n\tVID=6688\n\tPID=2021\n\tRom=65536(byte)\n\t已使用=" + std::to_string(used) +
         "(byte)\n脚本信息如下：\n" + group_lines;
}

}  // namespace pelmar::test
