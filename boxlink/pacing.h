// A pause that is never shorter than asked and overshoots by microseconds
// only, so paced live input gets close to its limit of one report per pause.
#pragma once

#include <chrono>

namespace pelmar {

// Sleeps until `length` after the call: most of it in the kernel, the last
// stretch by watching the clock (a plain sleep oversleeps by tens of us).
void PauseAtLeast(std::chrono::nanoseconds length);

}  // namespace pelmar
