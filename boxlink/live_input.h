// Live keyboard and mouse input: one report per action, no answer. The key
// and button state lives in the two persistent command buffers, so it
// carries from one action to the next, and across reconnects.
// Each returns 0 when the report was written in full, else -1; with no box
// open it updates the state, sends nothing and returns -1 at once.
#pragma once

#include <cstdint>

namespace pelmar {

// Puts a key (HID usage code, low 8 bits) down: modifiers 0xE0-0xE7 set their
// bit, other keys take the first free slot (the oldest of ten is dropped).
int KeyDown(std::int32_t code);
// Releases a key; later slots move down.
int KeyUp(std::int32_t code);
// KeyDown then KeyUp, the lock released in between; the result of KeyUp.
int KeyPress(std::int32_t code);

// Relative movement (low 16 bits of each); buttons stay as they are.
int MouseMove(std::int32_t x, std::int32_t y);
// A button held (low 8 bits non-zero) or released; no movement.
int MouseLeft(std::int32_t state);
int MouseMiddle(std::int32_t state);
int MouseRight(std::int32_t state);
int MouseSide1(std::int32_t state);
int MouseSide2(std::int32_t state);
// Wheel movement (low 8 bits); no movement, buttons stay.
int MouseWheel(std::int32_t delta);

// True while the state holds a key, a modifier or a mouse button down.
bool InputHeld();
// Lets go of everything the state holds: one keyboard report with no key
// and no modifier when any was down, one mouse report with no button (and
// no movement) when any was held; nothing when nothing is held. 0 when
// every report it sent was written in full, else -1.
int ReleaseHeldInput();

}  // namespace pelmar
