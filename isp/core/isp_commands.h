// The bootloader commands the core sends, one request and one response each,
// through SendFrame/ReceiveFrame (transport.h). Every command works on a
// device slot (SlotAt, or the slot an enumeration fills) and uses the handle
// it holds (open it first with OpenDevice). Failures of the transport, a
// wrong echo or a non-zero result word make a command return false without a
// message; the callers report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "isp/core/device_slot.h"
#include "isp/core/series.h"

namespace trelvi {

// Sizes of the configuration items: 0x01, 0x02, 0x04 and 0x08 (the
// bootloader version) take 4 bytes, 0x10 (the unique ID) 8 bytes.
inline constexpr std::uint32_t kConfigWordSize = 4;
inline constexpr std::uint32_t kUidSize = 8;

// Who identifies: an operation sends the stored options' chip type and
// series code; the enumeration and arrival handling send the current chip
// descriptor's, wait 2 ms before reading, and report a failure in their words.
enum class IdentifyUse { Operation, Enumeration };

// Identify (0xA1): sends the chip type, the series code and the identify
// signature; on success hands back the chip type and series code the chip
// reports. A reported type 0xFD fails with a message; for the descriptor
// series 0x14/0x15 an operation also fails, silently, when the reported type
// differs from the descriptor's in bits 0x30.
bool CmdIdentify(IspDeviceSlot& slot, std::uint8_t& type_out, SeriesCode& series_out,
                 IdentifyUse use = IdentifyUse::Operation);

// Read configuration (0xA7): asks for the items whose output is non-null
// (item01/02/04/08: 4 bytes each, item10: 8 bytes) and copies each item the
// response carries to its output; outputs of items not carried stay as they
// are. For series code 0x11 chips other than types 0x55..0x57 (as the slot
// holds them) only the first 4 ID bytes are kept, the other 4 become 0.
// False when no well-formed response came.
bool CmdReadConfig(IspDeviceSlot& slot, std::uint8_t* item01, std::uint8_t* item02,
                   std::uint8_t* item04, std::uint8_t* item08, std::uint8_t* item10);

// Reads all five items into the slot's own fields (CfgItem01, CfgItem02,
// CfgItem04, BootVersion, ChipUid).
bool CmdReadConfigIntoSlot(IspDeviceSlot& slot);

// Write configuration (0xA8): writes the items given (non-null, 4 bytes
// each), waits 3 ms before reading; true when the result word is 0.
bool CmdWriteConfig(IspDeviceSlot& slot, const std::uint8_t* item01, const std::uint8_t* item02,
                    const std::uint8_t* item04);

// Key exchange (0xA3): makes a fresh seed, puts the key derived from it, the
// slot's unique ID and chip type into the slot, and sends the seed. Series
// 0x11 types 0x55..0x57 become series 0x12 in the slot first. Fails without
// sending when the slot's chip type or series code is 0. True when the
// chip's result byte is 0 and its check byte is 0 or the key's check byte.
bool CmdExchangeKey(IspDeviceSlot& slot);

// Erase code flash (0xA4): asks for `kilobytes`, raised to the family's
// minimum (4 KB for series code 0x10, else 8 KB, by the slot's series code).
// The response is awaited with up to 500 receive attempts, 1 ms apart, and
// at most kEraseReplyLimitMs in all. True when the result word is 0.
bool CmdEraseCode(IspDeviceSlot& slot, std::uint32_t kilobytes);
inline constexpr std::uint32_t kEraseReplyLimitMs = 30000;

// Program code flash (0xA5): `length` bytes of `data` (null only when the
// length is 0) at `address`, scrambled with the slot's key, after a random
// filler byte. At most kMaxProgramChunk bytes. True when the result word is 0.
bool CmdProgram(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                const std::uint8_t* data);

// Verify code flash (0xA6): as CmdProgram; the chip compares instead of
// writing. At address 0 it waits 100 ms before reading the response. True
// when the chip found its flash equal to the data.
bool CmdVerify(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
               const std::uint8_t* data);

// The largest data chunk of one program or verify request.
inline constexpr std::uint32_t kMaxProgramChunk = 1024 - 5;

// End (0xA2): sends `value` (non-zero starts the user program). True when the
// result word is 0. With PortGpioControl on and a non-zero value, the port's
// lamp then shows the outcome (PortGpioResult).
bool CmdEnd(IspDeviceSlot& slot, std::uint8_t value);

// Erase data flash (0xA9): `blocks` 1 KB blocks from `address`. The reply is
// read after a 500 ms pause. True when the result word is 0.
bool CmdEraseDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t blocks);

// Program data flash (0xAA): `length` bytes of `data` (null only when the
// length is 0: the closing write some families expect) at `address`, after a
// random byte, scrambled with the slot's key. At most kMaxProgramChunk bytes.
// True when the result word is 0; the word 0x00FD (the chip must be powered
// again) also sends "Uncompleted option,please turn off device and try again!".
bool CmdProgramDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint32_t length,
                         const std::uint8_t* data);

// Read data flash (0xAB): `count` bytes from `address` into `out` (room for
// `count`). At address 0 the reply is read after a 100 ms pause. True when
// the result word is 0 and the reply carries exactly the bytes asked; a
// reply with more or fewer is refused and nothing is copied.
bool CmdReadDataFlash(IspDeviceSlot& slot, std::uint32_t address, std::uint16_t count, std::uint8_t* out);

// The OTP area is read and written in 32-byte blocks chosen by a selector
// byte, which the library passes on as it stands.
inline constexpr std::size_t kOtpBlockSize = 32;
using OtpBlock = std::array<std::uint8_t, kOtpBlockSize>;

// Read OTP (0xC4): the block of `selector` into `out`, copied only when both
// bytes of the result word are 0 and all 32 bytes came.
bool CmdReadOtp(IspDeviceSlot& slot, std::uint8_t selector, OtpBlock& out);

// Write OTP (0xC3): a map with bit j of byte k set where data byte 8k + j is
// not zero, the selector, the 32 bytes as they stand. True when both bytes
// of the result word are 0.
bool CmdWriteOtp(IspDeviceSlot& slot, std::uint8_t selector, const OtpBlock& data);

// The map CmdWriteOtp sends for `data`.
std::array<std::uint8_t, 4> OtpNonzeroMap(const OtpBlock& data);

// Set baud rate (0xC5): asks the chip to switch its serial port to `baud`.
// True when both result bytes are 0; the caller then switches its own port
// (SetPortBaud).
bool CmdSetBaud(IspDeviceSlot& slot, std::uint32_t baud);

}  // namespace trelvi
