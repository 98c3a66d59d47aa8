// The library's own record for one device: 32 of them form the device table
// of the library state. Fields in the order the device table keeps them.
// Every export and command reaches a device through SlotAt, the one place
// that checks an index against the device table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "isp/core/series.h"

namespace trelvi {

struct Transport;

inline constexpr std::size_t kDeviceSlotCount = 32;
inline constexpr std::size_t kDevicePathSize = 260;
// A handle that holds no open device or socket.
inline constexpr std::intptr_t kClosedHandle = -1;

// Clear a slot by assigning IspDeviceSlot{}: that keeps every handle at
// kClosedHandle (a zeroed handle would name descriptor 0).
struct IspDeviceSlot {
  std::uint32_t DeviceIndex = 0;
  std::uint32_t HasUid = 0;                     // written by arrival handling
  std::array<std::uint8_t, 4> BootVersion{};    // configuration item 0x08
  std::array<std::uint8_t, 8> ChipUid{};        // configuration item 0x10
  std::array<std::uint8_t, 8> Unused{};
  std::array<std::uint8_t, 8> ScrambleKey{};    // made by the key exchange
  std::array<char, kDevicePathSize> DevicePath{};  // zero-terminated
  std::array<std::uint8_t, 4> CfgItem04{};      // configuration item 0x04
  std::intptr_t Handle = kClosedHandle;         // the open device; network: the accepted connection
  const Transport* HandleTransport = nullptr;   // what Handle was opened through
  // Network only: the connection the device opened back, the same socket as
  // Handle while connected (closed once, through Handle), and the socket
  // listening for it while a connection is being set up.
  std::intptr_t AcceptedSocket = kClosedHandle;
  std::intptr_t ListenSocket = kClosedHandle;
  std::array<std::uint8_t, 6> NetAddress{};     // network: the device's hardware address, from discovery
  std::uint8_t ChipType = 0;                    // as identified
  trelvi::SeriesCode SeriesCode{};              // as identified
  std::array<std::uint8_t, 4> CfgItem02{};      // configuration item 0x02
  std::array<std::uint8_t, 4> CfgItem01{};      // configuration item 0x01
  std::uint8_t InfoReservedByte = 0;            // device information: entry byte 4 (nothing sets it)
  std::uint8_t AdapterPort = 0;                 // port number on a multi-port adapter, 0..15
};

// The slot of device `index`, or nothing when the index is not below the
// device count (nor inside the table).
IspDeviceSlot* SlotAt(std::uint32_t index);

// Stores a device path in the slot, cut to fit and zero-terminated.
void SetSlotPath(IspDeviceSlot& slot, std::string_view path);

// The slot's device path.
std::string_view SlotPath(const IspDeviceSlot& slot);

// True when the first four bytes of the slot's unique ID are not all zero.
bool SlotHasUid(const IspDeviceSlot& slot);

// Puts a handle just opened through `transport` into the slot; the slot
// remembers the transport, so the handle is closed the way it was opened even
// after the options have switched to another interface.
void HoldHandle(IspDeviceSlot& slot, std::intptr_t handle, const Transport& transport);

// Closes the slot's handle, if open, the way it was opened, and marks it
// closed (the accepted network connection with it: it is the same socket).
void CloseDeviceSlot(IspDeviceSlot& slot);

// Closes a device slot when the operation that opened it ends, on every path.
class SlotCloser {
 public:
  explicit SlotCloser(IspDeviceSlot& slot) : slot_(slot) {}
  ~SlotCloser() { CloseDeviceSlot(slot_); }
  SlotCloser(const SlotCloser&) = delete;
  SlotCloser& operator=(const SlotCloser&) = delete;

 private:
  IspDeviceSlot& slot_;
};

}  // namespace trelvi
