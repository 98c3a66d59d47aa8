/* The library's header as a C program sees it. Compiled as part of the tests
 * and, for 4-byte pointers, syntax-checked on its own: the layout assertions
 * in the header then hold the 959-byte option record to its offsets. */
#include "trelviisp/isp_api.h"

_Static_assert(sizeof(void*) != 4 || sizeof(IspOptions) == 959, "4-byte pointers: 959-byte options");
_Static_assert(sizeof(void*) != 8 || sizeof(IspOptions) == 971, "8-byte pointers: 971-byte options");

int32_t TrelviCRoundTrip(void);

/* Selects series 1, type 0x61 over a serial port from C and reads the options
 * back. 1 when the library took them and returned the series code and the
 * folded type. */
int32_t TrelviCRoundTrip(void) {
  IspOptions options = {0};
  IspOptions back = {0};
  options.InterfaceType = TRELVI_INTERFACE_SERIAL;
  options.ChipSeries = 1;
  options.ChipType = 0x61;
  if (Trelvi_SetIspOption(&options) != 1) return 0;
  if (Trelvi_GetIspOption(&back) != 1) return 0;
  return back.InterfaceType == TRELVI_INTERFACE_SERIAL && back.ChipSeries == 0x10 &&
         back.ChipType == 0x46;
}
