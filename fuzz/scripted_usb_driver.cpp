/*
 * Serves a fake USB device whose reads replay a script. SetUsbReplies splits the script into a
 * queue of pieces held in one process-wide Script. Read hands those pieces out and logs every byte
 * it gives, and UsbBytesRead exposes that log. The exported entry returns the table of C
 * callbacks. Apart from naming and reading, the callbacks ignore the handle and do nothing, except
 * that the descriptor comes back all zeros.
 */
#include "fuzz/scripted_usb_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "isp/os/usb_driver.h"
#include "platform/byte_order.h"

namespace pelmar::fuzz {

namespace {

constexpr std::size_t kPieceLengthBytes = 2;
const char* const kDeviceName = "scripted-usb-0";

struct Script {
  std::deque<std::vector<std::uint8_t>> pieces;
  std::vector<std::uint8_t> read;
};

// A function-local static built on first use; SetUsbReplies, Read and UsbBytesRead all share this
// one instance.
Script& TheScript() {
  static Script script;
  return script;
}

int DeviceName(std::uint32_t number, char* out, std::uint32_t capacity) {
  // Only device 0 exists. The buffer must hold the 14 characters plus the terminator, so a
  // capacity of 14 is refused and 15 succeeds.
  if (number != 0 || capacity <= std::strlen(kDeviceName)) return 0;
  std::strcpy(out, kDeviceName);
  return 1;
}

std::int32_t Open(const char* /*name*/) { return kScriptedUsbHandle; }
void Close(std::int32_t /*handle*/) {}
int SetTimeout(std::int32_t /*handle*/, std::uint32_t /*read_ms*/, std::uint32_t /*write_ms*/) { return 1; }
int DeviceDescriptor(std::int32_t /*handle*/, std::uint8_t* out18) {
  std::memset(out18, 0, TRELVI_USB_DESCRIPTOR_SIZE);
  return 1;
}
int Write(std::int32_t /*handle*/, std::uint8_t /*endpoint*/, const std::uint8_t* /*data*/, std::uint32_t* /*length*/) {
  return 1;  // every byte goes out
}

int Read(std::int32_t /*handle*/, std::uint8_t /*endpoint*/, std::uint8_t* data, std::uint32_t* length) {
  Script& script = TheScript();
  if (script.pieces.empty()) {
    *length = 0;
    return 0;
  }
  std::vector<std::uint8_t>& piece = script.pieces.front();
  // A zero-length piece costs exactly one timed-out read before the queue moves on to the next
  // piece.
  if (piece.empty()) {
    script.pieces.pop_front();
    *length = 0;
    return 0;
  }
  // For example, a 10-byte piece and room for 4 copy 4 bytes and leave 6 at the front of the queue
  // for the next read.
  const std::size_t n = std::min<std::size_t>(piece.size(), *length);
  std::copy_n(piece.begin(), n, data);
  script.read.insert(script.read.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  if (piece.empty()) script.pieces.pop_front();
  *length = static_cast<std::uint32_t>(n);
  // With room 0, nothing moves, the piece stays queued and the read counts as a timeout.
  return n > 0 ? 1 : 0;
}

int SetEventSink(TrelviUsbEventSink /*sink*/, void* /*context*/) { return 1; }

const TrelviUsbDriver kDriver = {TRELVI_USB_DRIVER_ABI, "scripted", DeviceName, Open, Close, SetTimeout,
                                 DeviceDescriptor, Write, Read, SetEventSink};

}  // namespace

void UseScriptedUsb() { setenv("TRELVIISP_USB_DRIVER", PELMAR_SCRIPTED_USB_PATH, 1); }

void SetUsbReplies(std::span<const std::uint8_t> script) {
  Script& s = TheScript();
  s.pieces.clear();
  s.read.clear();
  while (script.size() >= kPieceLengthBytes) {
    // The length is clamped to what remains, so 05 00 AA BB gives the piece AA BB. A single
    // trailing byte, too short for a length, ends the loop and is dropped.
    const std::size_t n = std::min<std::size_t>(get_u16le(script, 0), script.size() - kPieceLengthBytes);
    s.pieces.emplace_back(script.begin() + kPieceLengthBytes, script.begin() + static_cast<std::ptrdiff_t>(kPieceLengthBytes + n));
    script = script.subspan(kPieceLengthBytes + n);
  }
}

const std::vector<std::uint8_t>& UsbBytesRead() { return TheScript().read; }

}  // namespace pelmar::fuzz

// Default visibility keeps this symbol exported from the shared library even when the build hides
// other symbols.
extern "C" __attribute__((visibility("default"))) const TrelviUsbDriver* TrelviUsbDriverEntry() {
  return &pelmar::fuzz::kDriver;
}
