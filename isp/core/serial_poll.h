// The serial transport's device poll (Trelvi_GetIspDeviceInfor): a host
// that waits for a target on a serial port to enter its bootloader calls it
// until a bootloader of the selected chip answers; the port then stays open
// for the programming run that follows.
#pragma once

#include "isp/core/device_slot.h"
#include "isp/core/transport.h"

namespace trelvi {

// One poll of the port in `slot`: opens it unless a primed port is kept
// open (CfgSwitchG), runs the priming lines once per enumeration where the
// family needs them, honours a stop request, identifies the chip and reads
// its configuration into the slot, and decides whether it is the selected
// chip (the stored options then follow its series code 0x20 and, where the
// family allows it, its type).
// kReady leaves the port open; kNotReady (no port, or stopped) has sent the
// end command with 0; kNoAnswer sends nothing more. Both close the port.
PollOutcome PollSerialPort(IspDeviceSlot& slot);

}  // namespace trelvi
