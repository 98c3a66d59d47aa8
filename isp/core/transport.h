// The transports: what the library does over one interface, as one table of
// operations per interface (USB in usb_transport.cpp, serial ports in
// serial_transport.cpp, the network in network_transport.cpp). The core
// calls through the table of the stored options' interface and never asks
// which interface it is; the table is picked in transport.cpp alone.
//
// Every transport keeps the same frame contract:
// - send_frame writes the whole request frame unchanged (command, 16-bit
//   length, payload; the serial transport adds its prefix and checksum) and
//   fails when fewer bytes went out;
// - receive_frame, given the command code and the expected payload length in
//   `length`, waits a bounded time for the response, checks it and returns
//   its payload in `payload` and its payload length in `length`; a short,
//   malformed or mismatched response fails, as does one whose payload does
//   not fit `payload`.
#pragma once

#include <cstdint>
#include <span>

#include "isp/core/device_slot.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

// What Trelvi_EnumDevices hands to a transport's device listing.
struct DeviceListing {
  IspDeviceEntry* records;  // the caller's array (never null here)
  std::uint32_t maximum;    // as the caller gave it: only its low byte counts
  std::uint8_t* last_series;
  std::uint8_t* last_type;
  std::uint32_t* zero_out;

  // The maximum count as the device table can hold it.
  std::uint32_t TableMaximum() const;
};

// What a serial line adds to the programming run: the run's time-outs, a
// faster download rate and the reset into the user program by the control
// lines. Transports without a line have none.
struct LineControl {
  // Switches the open handle to the time-outs of a programming run.
  void (*use_run_timeouts)(std::intptr_t handle);
  // Switches the open handle to `baud` after its output has drained.
  bool (*set_rate)(std::intptr_t handle, std::uint32_t baud);
  // The handle's present rate, 0 when it cannot be read.
  std::uint32_t (*present_rate)(std::intptr_t handle);
  // Resets the chip into its user program when the options and the family
  // ask for it after a successful run.
  void (*reset_after_run)(std::intptr_t handle);
  // Sets the lamp line of the handle's port on a multi-port adapter
  // (`adapter_port`, 0..15) to `level`.
  void (*set_lamp)(std::intptr_t handle, std::uint8_t adapter_port, std::uint32_t level);
};

// What a device poll (Trelvi_GetIspDeviceInfor) found.
enum class PollOutcome {
  kReady,     // a bootloader of the selected chip answered; the device stays open
  kNotReady,  // the device could not be opened, or the poll was stopped
  kNoAnswer,  // no bootloader answered, or not one of the selected chip
};

struct Transport {
  // Opens the device of `slot` (its path, its adapter port) and prepares it;
  // false when it cannot be opened or prepared (nothing is then held).
  // Reports a run of failed opens once.
  bool (*open)(IspDeviceSlot& slot);
  // Closes a handle this transport opened.
  void (*close)(std::intptr_t handle);
  // Sends one request frame. `length` in: the frame's size; out: the bytes that went out.
  bool (*send_frame)(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length);
  // Receives the response to `command` (the frame contract above).
  bool (*receive_frame)(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                        std::uint32_t& length);
  // The enumeration: fills the device table and the caller's records, and
  // returns the device count.
  std::int32_t (*list_devices)(const DeviceListing& listing);
  // Chunk size of the programming, verifying and data-flash loops for the
  // options as the caller gives them.
  std::uint32_t (*block_size)(const IspOptions& given);

  // Called with the options Trelvi_SetIspOption takes (the USB transport
  // turns arrival/removal notification on or off); null: nothing to do.
  void (*take_options)(const IspOptions& given);
  // Whether the arrival/removal handler keeps the table of this interface.
  bool watches_arrival;
  // A handle left open through this transport (the device poll's) serves a
  // programming run as it is, instead of being opened again.
  bool run_keeps_open_handle;
  // The line of a serial port, or null.
  const LineControl* line;
  // Polls the device of `slot` for a bootloader that has just been attached
  // or reset (Trelvi_GetIspDeviceInfor); null: the device was found by the
  // enumeration and there is nothing to poll.
  PollOutcome (*poll_device)(IspDeviceSlot& slot);
  // A programming run of the transport's own (Trelvi_FlashProgramB after its
  // refusals, and Trelvi_FlashVerifyB with the verify-only flag set); null:
  // the library's run (flash_program.cpp). 1 or 0.
  std::int32_t (*program_run)(std::uint32_t index, const std::uint8_t* image, std::uint32_t length,
                              std::uint32_t binary_flag);

  // What the library's data-flash operations do first over this interface:
  // set TransferBlockSize to data_block_size (it stays so afterwards; 0:
  // leave it), and identify the chip and read its configuration when
  // identifies_before_data is set (a serial port may hold any chip).
  std::uint32_t data_block_size;
  bool identifies_before_data;
  // Data-flash operations of the transport's own (the network's, each in a
  // connection of its own), entered from Trelvi_WriteDataFlash and
  // Trelvi_ReadDataFlash before any check of theirs; null: the library's
  // (data_flash.cpp). 1 or 0; `length` as those exports take it.
  std::int32_t (*write_data_flash)(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                                   const std::uint8_t* data);
  std::int32_t (*read_data_flash)(std::uint32_t index, std::uint32_t address, std::uint32_t* length,
                                  std::uint8_t* buffer);
};

// The three tables, one per interface of isp_api.h (TRELVI_INTERFACE_*).
extern const Transport kUsbTransport;
extern const Transport kSerialTransport;
extern const Transport kNetworkTransport;

// The transport of the interface the options name (Trelvi_SetIspOption). An
// interface the library does not have gives nothing and is reported as that
// call's refusal.
const Transport* PickTransport(const IspOptions& given);

// The transport of the stored options.
const Transport& CurrentTransport();

// Opens the device of `slot` through the current transport and prepares it;
// whatever the slot held is closed first. False when the device cannot be
// opened or prepared (the slot is then closed).
bool OpenDevice(IspDeviceSlot& slot);

// The device of a slot for the length of one call: Open() opens it through
// the current transport when the slot's handle is closed, and the device is
// closed again when the object goes; a device left open (a serial port the
// device poll opened) stays open.
class DeviceForCall {
 public:
  explicit DeviceForCall(IspDeviceSlot& slot) : slot_(slot) {}
  ~DeviceForCall() {
    if (opened_here_) CloseDeviceSlot(slot_);
  }
  DeviceForCall(const DeviceForCall&) = delete;
  DeviceForCall& operator=(const DeviceForCall&) = delete;
  // True when the device is open, as it was or opened now.
  bool Open() {
    if (slot_.Handle != kClosedHandle) return true;
    opened_here_ = true;
    return OpenDevice(slot_);
  }

 private:
  IspDeviceSlot& slot_;
  bool opened_here_ = false;
};

// Sends one request frame through the current transport on an open handle.
bool SendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length);

// Receives the response to `command` through the current transport.
bool ReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                  std::uint32_t& length);

}  // namespace trelvi
