/*
 * Destroys the shared state IspState() returns, builds a fresh one at the same address, then calls
 * InitialiseLibrary.
 */
#include "tests/support/isp_state_reset.h"

#include <new>

#include "isp/core/isp_state.h"

namespace trelvi {

void ResetIspStateForTests() {
  IspLibraryState& state = IspState();
  state.~IspLibraryState();
  new (&state) IspLibraryState();
  InitialiseLibrary();
}

}  // namespace trelvi
