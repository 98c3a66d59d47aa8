// What keeps an exception (a failed allocation, a thread that cannot be
// started) from crossing the library's C interface.
#pragma once

#include <cstdint>

namespace trelvi {

// Runs an export's body; when it throws, the export returns `fallback`
// instead. Whatever the body opened is closed by its own destructors.
template <typename Body>
std::int32_t Guarded(std::int32_t fallback, Body body) {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace trelvi
