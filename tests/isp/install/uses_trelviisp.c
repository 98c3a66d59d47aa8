/* A program of someone else's: it knows libtrelviisp only by its installed
 * header and library. It selects a chip on the serial interface, reads the
 * stored options back, lists the one port TRELVIISP_SERIAL_PORTS names (a
 * port that is not there), calls a function of every family of the
 * interface, and prints the file the library was loaded from. Exit 0 when
 * all agree. Nothing goes out on a port or the network. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "trelviisp/isp_api.h"

int main(void) {
  IspOptions options;
  memset(&options, 0, sizeof options);
  options.InterfaceType = TRELVI_INTERFACE_SERIAL;
  options.ChipSeries = 4; /* series number 4: series code 0x14 */
  options.ChipType = 0x3F;
  if (Trelvi_SetIspOption(&options) != 1) return 1;

  IspOptions stored;
  if (Trelvi_GetIspOption(&stored) != 1 || stored.ChipSeries != 0x14) return 2;

  IspDeviceEntry records[4];
  memset(records, 0, sizeof records);
  if (Trelvi_EnumDevices(records, 4, NULL, NULL, NULL) != 1) return 3;
  if (strcmp(records[0].PortPath, "/dev/ttyTRELVIINSTALL0") != 0) return 4;

  /* Programming and configuration refuse an index past the device count. */
  static const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  if (Trelvi_FlashProgramB(1, image, sizeof image, 1, 0, 0, 0) != 0) return 6;
  if (TrelviIsp_ReadConfig(1, NULL, NULL, NULL, NULL, NULL) != 0) return 7;
  if (Trelvi_IspGetOptPrograss(1) != 1000) return 8;

  /* The device poll cannot open the missing port. */
  records[0].PortReady = 7;
  if (Trelvi_GetIspDeviceInfor(0, &records[0]) != 0 || records[0].PortReady != 0) return 9;

  /* The port utilities find the port by its name, whatever its case. */
  PortIndexList ports;
  memset(&ports, 0, sizeof ports);
  ports.Count = 1;
  ports.Entries[0].AdapterPort = 3;
  strcpy(ports.Entries[0].PortName, "trelviinstall0");
  if (Trelvi_GetSeiralPortIndex(&ports) != 1 || ports.Entries[0].FoundIndex != 0) return 10;
  if (Trelvi_SetPortLEDIO(0, 1) != 1) return 11;

  /* The module enumeration refuses a local address it cannot bind. */
  QN7306ModuleRecord modules[1];
  if (Trelvi_EnumQN7306("no address", 50000, 0, 50001, modules, 1) != -1) return 12;
  if (Trelvi_CloseDevice(0) != 1) return 13;

  Dl_info where;
  if (dladdr((void*)Trelvi_SetIspOption, &where) == 0 || where.dli_fname == NULL) return 5;
  printf("%s\n", where.dli_fname);
  return 0;
}
