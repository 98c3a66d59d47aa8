// Replaces operator new for the program that links failing_allocation.cpp,
// so that a test can make one chosen allocation of its own thread fail.
#pragma once

namespace isp_test {

// Allocation number `n` (0-based, counted from now) of the calling thread
// throws std::bad_alloc; allocations of other threads are not counted.
void FailAllocation(long n);

// Stops counting; true when the chosen allocation was reached and failed.
bool StopFailingAllocations();

}  // namespace isp_test
