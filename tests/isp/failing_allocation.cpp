// Kept in a file of its own, so that no call site sees the replaced
// operators inline.
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Allocations of `g_thread` left before the one that fails; -1: none fails.
std::atomic<long> g_countdown{-1};
std::atomic<std::thread::id> g_thread{};
std::atomic<bool> g_failed{false};

// Decides each allocation: counts only calls on g_thread while the countdown is not negative, and
// fails just the call that finds it at zero. Example: FailAllocation(2) lets two calls through
// (fetch_sub returns 2, then 1) and fails the third (returns 0); the countdown is then -1, so no
// later call fails.
bool FailThisAllocation() {
  if (g_countdown.load(std::memory_order_relaxed) < 0 || std::this_thread::get_id() != g_thread.load()) {
    return false;
  }
  if (g_countdown.fetch_sub(1) != 0) return false;
  g_failed = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (FailThisAllocation()) return nullptr;
  // malloc(0) may return null, which would read as a failure; asking for one byte keeps a
  // zero-size new non-null.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace isp_test {

void FailAllocation(long n) {
  // The countdown is disarmed first, so the previous thread cannot hit it while g_thread changes.
  g_countdown = -1;
  g_failed = false;
  g_thread = std::this_thread::get_id();
  g_countdown = n;
}

bool StopFailingAllocations() {
  g_countdown = -1;
  return g_failed.load();
}

}  // namespace isp_test

// The throwing forms turn Allocate's null into std::bad_alloc; the nothrow forms below hand the
// null back.
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Every delete form uses std::free to match Allocate's malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
