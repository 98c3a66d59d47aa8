/* The USB driver table of the ISP library: the few calls the bootloader
 * transport needs, as a plain C table so that a driver can live in a plug-in
 * (a shared object loaded by path, see usb_layer.h). The built-in driver goes
 * through libusb; the virtual USB bus of the simulator is the other one.
 *
 * A plug-in exports one symbol, TrelviUsbDriverEntry, returning its table.
 * Every call is bounded by the handle's time-outs and may be made from any
 * thread. Handles are small positive numbers; -1 means "no handle". */
#ifndef TRELVIISP_USB_DRIVER_H
#define TRELVIISP_USB_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRELVI_USB_DRIVER_ABI 1u
#define TRELVI_USB_DRIVER_ENTRY "TrelviUsbDriverEntry"
#define TRELVI_USB_DESCRIPTOR_SIZE 18u

/* Event codes a driver reports to its sink: 3 a device arrived, 4 one left. */
#define TRELVI_USB_EVENT_ARRIVAL 3u
#define TRELVI_USB_EVENT_REMOVAL 4u

/* Where a driver reports arrival and removal; may be called from any thread. */
typedef void (*TrelviUsbEventSink)(void* context, uint32_t event);

typedef struct TrelviUsbDriver {
  uint32_t abi_version; /* TRELVI_USB_DRIVER_ABI */
  const char* name;     /* short name for diagnostics */

  /* Writes the name of device number `number` (0-based, in a stable order)
   * into `out`, zero-terminated; 1 when that device exists, 0 after the last. */
  int (*device_name)(uint32_t number, char* out, uint32_t capacity);
  /* Opens a device by name with exclusive access (its interface is claimed);
   * returns a handle, or -1. */
  int32_t (*open)(const char* name);
  void (*close)(int32_t handle);
  /* Read and write time-outs of one handle, in milliseconds. */
  int (*set_timeout)(int32_t handle, uint32_t read_ms, uint32_t write_ms);
  /* The 18-byte standard device descriptor. 1 on success. */
  int (*device_descriptor)(int32_t handle, uint8_t* out18);
  /* Bulk OUT transfer to `endpoint` (address, e.g. 0x02). `length` holds the
   * byte count asked and receives the count written. 1 when all went out. */
  int (*write)(int32_t handle, uint8_t endpoint, const uint8_t* data, uint32_t* length);
  /* Bulk IN transfer from `endpoint` (address, e.g. 0x82). `length` holds the
   * buffer size and receives the count read. 1 when at least one byte came. */
  int (*read)(int32_t handle, uint8_t endpoint, uint8_t* data, uint32_t* length);
  /* Starts (sink non-null) or stops (null) arrival/removal reports. */
  int (*set_event_sink)(TrelviUsbEventSink sink, void* context);
} TrelviUsbDriver;

typedef const TrelviUsbDriver* (*TrelviUsbDriverEntryFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* TRELVIISP_USB_DRIVER_H */
