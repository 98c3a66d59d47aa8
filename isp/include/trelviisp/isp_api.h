/* libtrelviisp: in-system programming of microcontrollers through their
 * bootloader, over USB, serial ports and the network.
 *
 * Plain C interface, usable from C, C++ and ctypes. Every record that crosses
 * it is packed (byte alignment) and little-endian. Every function returns a
 * 32-bit result: 1 on success, 0 on failure, unless its comment says
 * otherwise; the reason of a failure goes to the MessageCallback of the
 * options as a (kind, text) message.
 *
 * Calling order: Trelvi_SetIspOption, then Trelvi_EnumDevices, then operations
 * on a device index (valid until the next enumeration). Calls must not
 * overlap, except that Trelvi_IspGetOptPrograss and Trelvi_StopOp may be
 * called from another thread while an operation runs.
 *
 * Build against the installed library with pkg-config (trelviisp) or CMake
 * (find_package(trelviisp), target trelviisp::trelviisp) and include
 * "trelviisp/isp_api.h". */
#ifndef TRELVI_ISP_API_H
#define TRELVI_ISP_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TRELVI_ISP_BUILDING)
#define TRELVI_ISP_API __declspec(dllexport)
#else
#define TRELVI_ISP_API __declspec(dllimport)
#endif
#else
#define TRELVI_ISP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define TRELVI_ISP_STATIC_ASSERT(cond, what) static_assert(cond, what)
typedef char16_t TrelviChar16;
extern "C" {
#else
#define TRELVI_ISP_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
typedef uint_least16_t TrelviChar16; /* what char16_t is in C */
#endif

/* InterfaceType values. 3 and above are refused. */
enum {
  TRELVI_INTERFACE_USB = 0,
  TRELVI_INTERFACE_SERIAL = 1,
  TRELVI_INTERFACE_NETWORK = 2
};

/* Message kinds handed to the message callbacks. */
enum {
  TRELVI_MESSAGE_SUFFIX = 0, /* ends the information line sent just before */
  TRELVI_MESSAGE_ERROR = 1,
  TRELVI_MESSAGE_INFO = 2
};

/* Receives one message: its kind and a zero-terminated UTF-16 text that is
 * valid only during the call. */
typedef void (*TrelviMessageCallback)(int32_t kind, const TrelviChar16* text);

/* Called on USB arrival (event 3) and removal with the mask of the changed
 * device slot and the new device count. */
typedef void (*TrelviDeviceChangeCallback)(int32_t event, uint32_t changedSlots,
                                           uint32_t deviceCount);

#pragma pack(push, 1)

/* The option record. 959 bytes where a pointer takes 4 bytes; each of the
 * three callbacks takes sizeof(void*), so on a 64-bit build the record is 971
 * bytes and every field after a callback sits 4 bytes further per callback.
 * A switch is a 32-bit value: 0 off, anything else on. */
typedef struct IspOptions {
  uint32_t InterfaceType;       /* TRELVI_INTERFACE_* */
  uint8_t ChipType;             /* chip type within its series */
  uint8_t ChipSeries;           /* series number 0..18 */
  uint32_t CfgSwitchA;
  uint32_t CfgSwitchB;
  uint32_t CfgSwitchC;
  uint32_t CfgSwitchD;
  uint32_t RunAfterEnd;         /* end command value after a successful run */
  uint32_t CfgSwitchE;
  uint32_t SerialBootLines;     /* drive DTR/RTS for boot entry and reset */
  uint32_t CfgSwitchF;
  uint8_t Reserved38[4];
  uint8_t NetModuleMac[6];      /* hardware address of the network device */
  uint32_t ReadProtect;
  uint32_t PortGpioControl;     /* multi-port adapter boot/reset and lamp lines */
  uint32_t CfgWordEnable;
  uint32_t CfgWord;
  uint8_t Reserved64[780];
  uint32_t CfgSwitchG;
  uint8_t CfgMode;
  uint8_t Reserved849[4];
  uint32_t DeviceNotify;        /* USB: watch for arrival and removal */
  uint32_t EraseWholeFlash;
  uint8_t Reserved861[4];
  TrelviDeviceChangeCallback DeviceChangeCallback;
  uint32_t NetLocalAddress;     /* IPv4, network byte order */
  uint32_t NetMcuParamA;
  uint32_t NetMcuParamB;
  uint32_t NetSetMcuAddress;
  uint32_t NetMcuAddress;
  TrelviMessageCallback MessageCallback;
  TrelviMessageCallback NetMessageCallback;
  uint32_t Language;            /* 0 English, anything else Chinese */
  uint8_t CfgSelectLow;
  uint32_t CfgSwitchH;
  uint32_t CfgSwitchI;
  uint32_t CfgSwitchJ;
  uint32_t CfgSwitchK;
  uint32_t CfgSwitchL;
  uint32_t CfgSwitchM;
  uint32_t CfgSwitchN;
  uint32_t CfgSwitchO;
  uint8_t UserData[4];
  uint8_t WriteProtect[4];
  uint32_t CfgSwitchP;
  uint32_t CfgSwitchQ;
  uint32_t CfgSwitchR;
  uint8_t CfgSelectHigh;
  uint32_t SerialDownloadBaud;
} IspOptions;

/* One device found by Trelvi_EnumDevices (71 bytes). */
typedef struct IspDeviceEntry {
  uint32_t DeviceIndex;         /* index to pass to every later call */
  uint8_t Reserved4;
  uint32_t HasUid;
  uint8_t BootVersion[4];
  uint8_t ChipUid[8];
  char PortPath[32];            /* serial: the port's device path */
  uint32_t PortReady;
  uint32_t CfgWritable;
  uint8_t ModuleMac[6];         /* network: hardware address of the device */
  uint32_t Reserved67;
} IspDeviceEntry;

/* One entry of a PortIndexList (19 bytes). */
typedef struct PortIndexEntry {
  uint8_t AdapterPort;          /* the port's number on the adapter, 0..15 */
  uint8_t FoundIndex;           /* written: device index, or 99 for none */
  char PortName[16];            /* zero-terminated; upper-cased in place */
  uint8_t Unused;
} PortIndexEntry;

/* The list for Trelvi_GetSeiralPortIndex. Only the first Count entries are
 * read or written, so a caller may pass a shorter buffer. */
typedef struct PortIndexList {
  uint8_t NotRead[3];
  uint8_t Count;
  PortIndexEntry Entries[32];
} PortIndexList;

/* One network module found by Trelvi_EnumQN7306 (75 bytes). */
typedef struct QN7306ModuleRecord {
  char InfoText[64];
  uint32_t InfoWord;
  uint8_t ModuleHwAddress[6];
  uint8_t InfoByte;
} QN7306ModuleRecord;

/* A network module's configuration, passed on as it stands (204 bytes). */
typedef struct ModuleConfigBlock {
  uint8_t Bytes[204];
} ModuleConfigBlock;

#pragma pack(pop)

/* Layout checks. Offsets are those of the 4-byte-pointer layout plus the
 * growth of the callbacks before the field, so one table holds for both
 * pointer widths. */
#define TRELVI_ISP_PTR_GROWTH (sizeof(void*) - 4u)
#define TRELVI_ISP_AT(rec, field, off) \
  TRELVI_ISP_STATIC_ASSERT(offsetof(rec, field) == (off), #rec "." #field " offset");

TRELVI_ISP_AT(IspOptions, InterfaceType, 0)
TRELVI_ISP_AT(IspOptions, ChipType, 4)
TRELVI_ISP_AT(IspOptions, ChipSeries, 5)
TRELVI_ISP_AT(IspOptions, CfgSwitchA, 6)
TRELVI_ISP_AT(IspOptions, CfgSwitchB, 10)
TRELVI_ISP_AT(IspOptions, CfgSwitchC, 14)
TRELVI_ISP_AT(IspOptions, CfgSwitchD, 18)
TRELVI_ISP_AT(IspOptions, RunAfterEnd, 22)
TRELVI_ISP_AT(IspOptions, CfgSwitchE, 26)
TRELVI_ISP_AT(IspOptions, SerialBootLines, 30)
TRELVI_ISP_AT(IspOptions, CfgSwitchF, 34)
TRELVI_ISP_AT(IspOptions, Reserved38, 38)
TRELVI_ISP_AT(IspOptions, NetModuleMac, 42)
TRELVI_ISP_AT(IspOptions, ReadProtect, 48)
TRELVI_ISP_AT(IspOptions, PortGpioControl, 52)
TRELVI_ISP_AT(IspOptions, CfgWordEnable, 56)
TRELVI_ISP_AT(IspOptions, CfgWord, 60)
TRELVI_ISP_AT(IspOptions, Reserved64, 64)
TRELVI_ISP_AT(IspOptions, CfgSwitchG, 844)
TRELVI_ISP_AT(IspOptions, CfgMode, 848)
TRELVI_ISP_AT(IspOptions, Reserved849, 849)
TRELVI_ISP_AT(IspOptions, DeviceNotify, 853)
TRELVI_ISP_AT(IspOptions, EraseWholeFlash, 857)
TRELVI_ISP_AT(IspOptions, Reserved861, 861)
TRELVI_ISP_AT(IspOptions, DeviceChangeCallback, 865)
TRELVI_ISP_AT(IspOptions, NetLocalAddress, 869 + 1 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, NetMcuParamA, 873 + 1 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, NetMcuParamB, 877 + 1 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, NetSetMcuAddress, 881 + 1 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, NetMcuAddress, 885 + 1 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, MessageCallback, 889 + 1 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, NetMessageCallback, 893 + 2 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, Language, 897 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSelectLow, 901 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchH, 902 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchI, 906 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchJ, 910 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchK, 914 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchL, 918 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchM, 922 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchN, 926 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchO, 930 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, UserData, 934 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, WriteProtect, 938 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchP, 942 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchQ, 946 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSwitchR, 950 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, CfgSelectHigh, 954 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_AT(IspOptions, SerialDownloadBaud, 955 + 3 * TRELVI_ISP_PTR_GROWTH)
TRELVI_ISP_STATIC_ASSERT(sizeof(IspOptions) == 959 + 3 * TRELVI_ISP_PTR_GROWTH, "IspOptions size");

TRELVI_ISP_AT(IspDeviceEntry, DeviceIndex, 0)
TRELVI_ISP_AT(IspDeviceEntry, Reserved4, 4)
TRELVI_ISP_AT(IspDeviceEntry, HasUid, 5)
TRELVI_ISP_AT(IspDeviceEntry, BootVersion, 9)
TRELVI_ISP_AT(IspDeviceEntry, ChipUid, 13)
TRELVI_ISP_AT(IspDeviceEntry, PortPath, 21)
TRELVI_ISP_AT(IspDeviceEntry, PortReady, 53)
TRELVI_ISP_AT(IspDeviceEntry, CfgWritable, 57)
TRELVI_ISP_AT(IspDeviceEntry, ModuleMac, 61)
TRELVI_ISP_AT(IspDeviceEntry, Reserved67, 67)
TRELVI_ISP_STATIC_ASSERT(sizeof(IspDeviceEntry) == 71, "IspDeviceEntry size");

TRELVI_ISP_AT(PortIndexEntry, AdapterPort, 0)
TRELVI_ISP_AT(PortIndexEntry, FoundIndex, 1)
TRELVI_ISP_AT(PortIndexEntry, PortName, 2)
TRELVI_ISP_AT(PortIndexEntry, Unused, 18)
TRELVI_ISP_STATIC_ASSERT(sizeof(PortIndexEntry) == 19, "PortIndexEntry size");
TRELVI_ISP_AT(PortIndexList, Count, 3)
TRELVI_ISP_AT(PortIndexList, Entries, 4)

TRELVI_ISP_AT(QN7306ModuleRecord, InfoText, 0)
TRELVI_ISP_AT(QN7306ModuleRecord, InfoWord, 64)
TRELVI_ISP_AT(QN7306ModuleRecord, ModuleHwAddress, 68)
TRELVI_ISP_AT(QN7306ModuleRecord, InfoByte, 74)
TRELVI_ISP_STATIC_ASSERT(sizeof(QN7306ModuleRecord) == 75, "QN7306ModuleRecord size");
TRELVI_ISP_STATIC_ASSERT(sizeof(ModuleConfigBlock) == 204, "ModuleConfigBlock size");

/* ---- Options, progress, stop ---- */

/* Takes a copy of the options and selects the chip by ChipSeries/ChipType.
 * 1 when the chip is known; 0 for a null record, an interface of 3 or more
 * (nothing stored), or an unknown chip (options stored, previous chip kept). */
TRELVI_ISP_API int32_t Trelvi_SetIspOption(const IspOptions* options);

/* Copies the stored options out: ChipSeries holds the bootloader's series
 * code and ChipType the folded type, not the values that were given. */
TRELVI_ISP_API int32_t Trelvi_GetIspOption(IspOptions* out);

/* Progress 0..100 of the running or last operation on a device; 1000 for an
 * index at or above the device count. */
TRELVI_ISP_API int32_t Trelvi_IspGetOptPrograss(uint32_t index);

/* Asks the network discovery and the serial device poll to stop. */
TRELVI_ISP_API void Trelvi_StopOp(void);

/* Closes a device left open; the index stays usable. 0 for an index at or
 * above the device count, else 1. */
TRELVI_ISP_API int32_t Trelvi_CloseDevice(uint32_t index);

/* ---- Enumeration and device information ---- */

/* Finds bootloader devices of the selected chip (USB, network) or lists the
 * serial ports, filling up to the low byte of `maximum` records. Returns the
 * number of devices; lastSeries/lastType receive the last reported series
 * code and chip type; *zeroOut is set to 0. */
TRELVI_ISP_API int32_t Trelvi_EnumDevices(IspDeviceEntry* records, uint32_t maximum,
                                          uint8_t* lastSeries, uint8_t* lastType,
                                          uint32_t* zeroOut);

/* Brings the caller's entry for a device up to date (boot version, unique
 * ID, HasUid, CfgWritable). On a serial port it first polls for a bootloader
 * that has just been attached or reset: 1 when one of the selected chip
 * answered (PortReady 1; the port stays open for the programming run), 0
 * otherwise (PortReady 0 when the port could not be opened or the poll was
 * stopped by Trelvi_StopOp). A host waiting for a target calls it until it
 * returns 1. */
TRELVI_ISP_API int32_t Trelvi_GetIspDeviceInfor(uint32_t index, IspDeviceEntry* entry);

/* ---- Programming ---- */

/* Erases, programs and verifies the code flash and writes the configuration.
 * isBinary 0: the image is Intel HEX text. extra1..3 are not used. */
TRELVI_ISP_API int32_t Trelvi_FlashProgramB(uint32_t index, const uint8_t* image,
                                            uint32_t length, uint32_t isBinary,
                                            uint32_t extra1, uint32_t extra2,
                                            uint32_t extra3);

/* Verifies the code flash against the image without changing the chip. */
TRELVI_ISP_API int32_t Trelvi_FlashVerifyB(uint32_t index, const uint8_t* image,
                                           uint32_t length, uint32_t isBinary,
                                           uint32_t extra1, uint32_t extra2,
                                           uint32_t extra3);

/* Ends the bootloader connection with the given end command value. */
TRELVI_ISP_API int32_t Trelvi_IspEnd(uint32_t index, uint32_t value);

/* Runs the configuration part of a programming run without an image:
 * identify, read, compute, write and check the configuration, erase the
 * first 8 KB of code flash, end with 1. */
TRELVI_ISP_API int32_t Trelvi_IspSumilat(uint32_t index);

/* ---- Configuration and code protection ---- */

/* Reads the configuration items 0x01, 0x02, 0x04, 0x08 (4 bytes each) and
 * 0x10 (8 bytes); each pointer may be null. */
TRELVI_ISP_API int32_t TrelviIsp_ReadConfig(uint32_t index, uint8_t* item01, uint8_t* item02,
                                            uint8_t* item04, uint8_t* item08,
                                            uint8_t* item10);

/* Writes the unprotected configuration and ends the bootloader connection. */
TRELVI_ISP_API int32_t Trelvi_IspRemoveProtect(uint32_t index);

/* 0 = code not protected, 1 = protected, 2 = could not be determined. */
TRELVI_ISP_API int32_t Trelvi_GetIspCodeProtect(uint32_t index);

/* ---- Data flash and OTP ---- */

/* Erases (eraseOnly on) or erases and writes data flash from `address`;
 * *length: bytes asked on entry, bytes handled on return (cut at the end of
 * the data flash). A start address at or beyond that end is refused. Over
 * the network every write erases and then writes (data may not be null) and
 * at most 64512 bytes go in one call. */
TRELVI_ISP_API int32_t Trelvi_WriteDataFlash(uint32_t index, uint32_t address,
                                             uint32_t* length, const uint8_t* data,
                                             uint32_t eraseOnly);

/* Reads data flash from `address`; *length in and out as for writing (0
 * when the call was refused before reading). */
TRELVI_ISP_API int32_t Trelvi_ReadDataFlash(uint32_t index, uint32_t address,
                                            uint32_t* length, uint8_t* buffer);

/* Reads the 32-byte OTP block chosen by the low byte of `selector`. USB and
 * serial ports only: over the network the result is 0. */
TRELVI_ISP_API int32_t Trelvi_ReadOTP(uint32_t index, uint32_t selector, uint8_t* buffer);

/* Writes the 32-byte OTP block chosen by the low byte of `selector`. */
TRELVI_ISP_API int32_t Trelvi_WriteOTP(uint32_t index, uint32_t selector, const uint8_t* data);

/* ---- Serial ports on a multi-port adapter ---- */

/* Maps the list's port names to the device indices of the serial
 * enumeration (the first device path containing the name, letters compared
 * without their case; 99 for none) and records their adapter ports. Names
 * are upper-cased in place; an empty name finds nothing. 0 when Count
 * exceeds the device count (nothing changed). */
TRELVI_ISP_API int32_t Trelvi_GetSeiralPortIndex(PortIndexList* list);

/* Sets the pass/fail lamp line of an open device's adapter port to `level`.
 * Returns 1, also when there is nothing to set (an index at or above the
 * device count, a closed port). */
TRELVI_ISP_API int32_t Trelvi_SetPortLEDIO(uint32_t index, uint32_t level);

/* ---- Serial-to-Ethernet modules ---- */

/* Lists the modules that answer a broadcast from localAddress:localPort
 * (dotted text) to remotePort, up to the low 16 bits of maxCount. Returns
 * the count, or -1 when the socket cannot be opened. `reserved` is not
 * used. These four calls use no device and may run beside the others. */
TRELVI_ISP_API int32_t Trelvi_EnumQN7306(const char* localAddress, uint32_t localPort,
                                         uint32_t reserved, uint32_t remotePort,
                                         QN7306ModuleRecord* records, uint32_t maxCount);

/* Reads a module's configuration. 0 = done, 1 = no reply. */
TRELVI_ISP_API int32_t Trelvi_GetQN7306NetInfo(const char* localAddress, uint32_t localPort,
                                               const uint8_t* secondAddress,
                                               const uint8_t* targetAddress,
                                               uint32_t remotePort, ModuleConfigBlock* block);

/* Switches a module to boot mode; the block receives the configuration as
 * read. 0 = done, 1 = not read, 2 = not written. */
TRELVI_ISP_API int32_t Trelvi_SetQN7306BootMode(const char* localAddress, uint32_t localPort,
                                                const uint8_t* secondAddress,
                                                const uint8_t* targetAddress,
                                                uint32_t remotePort, ModuleConfigBlock* block);

/* Writes a module's configuration. 0 = done, 1 = not read, 2 = write not
 * confirmed, 3 = closing command not confirmed. */
TRELVI_ISP_API int32_t Trelvi_SetQN7306NetInfo(const char* localAddress, uint32_t localPort,
                                               const uint8_t* secondAddress,
                                               const uint8_t* targetAddress,
                                               uint32_t remotePort,
                                               const ModuleConfigBlock* block);

#ifdef __cplusplus
}
#endif

#endif /* TRELVI_ISP_API_H */
