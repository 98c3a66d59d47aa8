/*
 * Keeps one function-local static BoxLinkState for the whole process, made on first use;
 * ResetBoxLink empties each of its parts in place.
 */
#include "boxlink/box_link_state.h"

namespace pelmar {

namespace {
BoxLinkState& Instance() {
  static BoxLinkState state;
  return state;
}
}  // namespace

BoxLinkState& BoxLink() { return Instance(); }

void ResetBoxLink() {
  BoxLinkState& s = Instance();
  s.session.device.reset();
  s.session.lock.reset();
  s.backend.reset();
  s.buffers = CommandBuffers();
  s.observer = ReportObserver();
  s.unanswered_exchanges = 0;
}

}  // namespace pelmar
