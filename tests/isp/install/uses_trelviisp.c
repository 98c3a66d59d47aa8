/* A program of someone else's: it knows libtrelviisp only by its installed
 * header and library. It selects a chip on the serial interface, reads the
 * stored options back, lists the one port TRELVIISP_SERIAL_PORTS names, and
 * prints the file the library was loaded from. Exit 0 when all agree. */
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

  Dl_info where;
  if (dladdr((void*)Trelvi_SetIspOption, &where) == 0 || where.dli_fname == NULL) return 5;
  printf("%s\n", where.dli_fname);
  return 0;
}
