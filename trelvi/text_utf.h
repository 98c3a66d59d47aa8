// The library hands its texts over as UTF-16; the terminal wants UTF-8.
#pragma once

#include <string>

#include "trelviisp/isp_api.h"

namespace trelvi::cli {

// A zero-terminated UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string Utf8FromUtf16(const TrelviChar16* text);

}  // namespace trelvi::cli
