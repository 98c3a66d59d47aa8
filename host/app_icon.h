// The application icon: one drawing (packaging/icons/pelmar.svg), built into
// the program and rendered at the sizes desktops ask for.
#pragma once

#include <string_view>

class wxIconBundle;

namespace pelmar::host {

// The icon's SVG text.
std::string_view AppIconSvg();

// The icon rendered at 16, 24, 32, 48, 64, 128 and 256 pixels.
wxIconBundle AppIconBundle();

}  // namespace pelmar::host
