// The library's one process-wide state. Every part of the library reads and
// writes it through IspState(); there are no other mutable globals.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include "isp/core/chip_table.h"
#include "isp/core/device_slot.h"
#include "isp/os/adapter_gpio.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

class HeldMessages;

inline constexpr std::uint32_t kLoadTransferBlockSize = 512;

// The busy state (busy_state.h): operations in progress, a running pass of
// the arrival/removal handler, and the events kept for later.
struct BusyState {
  std::mutex mutex;
  std::condition_variable pass_ended;
  std::uint32_t operations = 0;    // BusyScopes held
  bool handler_pass = false;       // the handler is changing the table
  std::uint32_t kept_events = 0;   // kinds of event that came while busy
};

// Calls do not overlap (the host serialises them); the atomics are the values
// another thread may touch meanwhile: progress (with the device count it is
// checked against) and the stop flag, from the host. The arrival/removal
// handler's thread takes turns with the operations through the busy state.
struct IspLibraryState {
  // The last accepted options, with ChipSeries holding the series code and
  // ChipType the folded type. All zero until the first Trelvi_SetIspOption.
  IspOptions options{};
  bool chinese = true;  // the language flag
  // Chunk size of the programming, verifying and data-flash loops.
  std::uint32_t transfer_block_size = kLoadTransferBlockSize;

  std::array<ChipDescriptor, kChipCount> chips{};
  std::size_t chip_count = 0;
  ChipDescriptor* current_chip = nullptr;  // a row of `chips`, or none

  std::array<IspDeviceSlot, kDeviceSlotCount> slots{};
  std::atomic<std::uint32_t> device_count{0};  // found by the last enumeration
  std::array<std::atomic<std::int32_t>, kDeviceSlotCount> progress{};  // percent per device

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> verify_only{false};  // while a verify-only run goes on
  BusyState busy;                        // while an operation works on the table
  std::atomic<bool> quick_probe{false};  // serial identify reads its header once
  bool port_primed = false;              // serial poll has run its line sequence

  std::uint32_t open_failures = 0;       // device opens that failed in a row
  bool adapter_gpio_low_ready = false;   // adapter ports 0..7 configured
  bool adapter_gpio_high_ready = false;  // adapter ports 8..15 configured
  os::AdapterChipProperty adapter_property{};  // as the adapter last reported it
  bool device_notify_registered = false;  // the arrival/removal handler is with the USB layer
  std::uint32_t net_sequence = 0;        // sequence number of network packets

  // The texts being held (message_formatter.h) and the thread whose they are.
  HeldMessages* held_messages = nullptr;
  std::atomic<std::thread::id> messages_held_on{};

  std::minstd_rand random;  // the library's pseudo-random generator
};

// The state of the library.
IspLibraryState& IspState();

// What loading the library does: build the chip table, make its first row
// current, seed the pseudo-random generator with the time in seconds.
void InitialiseLibrary();

// Seeds the pseudo-random generator.
void SeedIspRandom(std::uint32_t seed);

// The next pseudo-random number, 1..0x7FFFFFFE.
std::uint32_t IspRandom();

}  // namespace trelvi
