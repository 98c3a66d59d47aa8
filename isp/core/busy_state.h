// The busy state: what keeps USB arrival and removal handling off the device
// table while an operation uses it. Every export that works on the device
// table or the options holds a BusyScope for its whole length (a
// verify-only run holds one around the programming run it makes); the
// arrival/removal handler changes the table only in a pass that starts while
// no scope is held, and no scope starts while a pass runs. An event that
// comes while a scope is held is kept and handed to the USB layer again when
// the last scope ends, so a removal's slot moves are applied once the
// operation is over instead of being lost.
#pragma once

#include <cstdint>

namespace trelvi {

class BusyScope {
 public:
  // Waits until a running handler pass has ended, then holds the state.
  BusyScope();
  // Releases it; the last scope out has the kept events delivered again.
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// A pass of the arrival/removal handler. Started() is false while a scope is
// held; the event is then kept. A started pass holds the table until the
// object goes.
class HandlerPass {
 public:
  explicit HandlerPass(std::uint32_t event);
  ~HandlerPass();
  HandlerPass(const HandlerPass&) = delete;
  HandlerPass& operator=(const HandlerPass&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

// Whether an operation holds the state now.
bool IsBusy();

}  // namespace trelvi
