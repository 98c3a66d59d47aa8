// Whether this user may open a device node, and what to tell a user who may
// not: the udev rule that ships with the programs gives the logged-in user
// the box's hidraw nodes and the bootloader's USB nodes.
#pragma once

#include <string>
#include <string_view>

namespace pelmar {

// The rule's file name as installed under lib/udev/rules.d.
inline constexpr std::string_view kUdevRuleName = "70-pelmar.rules";

// How to install the rule and make it take effect (UTF-8, for the messages
// of the dialog and the CLI).
inline constexpr std::string_view kUdevRuleHowTo =
    "请安装 udev 规则 70-pelmar.rules（sudo cmake --install build/release --component udev --prefix /usr，"
    "或把 packaging/udev/70-pelmar.rules 复制到 /etc/udev/rules.d/），"
    "再执行 sudo udevadm control --reload-rules 和 sudo udevadm trigger，然后重新插拔盒子。";

// True when `node` exists but opening it for reading and writing is refused
// for lack of permission (EACCES or EPERM). Any other outcome (it opens, it
// is missing, it is busy) is false. Opens and closes the node at once.
bool OpenNotAllowed(const std::string& node);

}  // namespace pelmar
