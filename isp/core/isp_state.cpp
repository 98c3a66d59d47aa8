#include "isp/core/isp_state.h"

#include <ctime>

namespace trelvi {

IspLibraryState& IspState() {
  static IspLibraryState state;
  return state;
}

void InitialiseLibrary() {
  IspLibraryState& state = IspState();
  state.current_chip = BuildChipTable() != 0 && state.chip_count > 0 ? &state.chips[0] : nullptr;
  SeedIspRandom(static_cast<std::uint32_t>(std::time(nullptr)));
}

void SeedIspRandom(std::uint32_t seed) { IspState().random.seed(seed); }

std::uint32_t IspRandom() { return static_cast<std::uint32_t>(IspState().random()); }

namespace {

// Runs when the library is loaded into a process (or a program linking the
// library's objects starts).
__attribute__((constructor)) void OnLibraryLoad() { InitialiseLibrary(); }

}  // namespace

}  // namespace trelvi
