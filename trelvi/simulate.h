// --simulate: trelvi against virtual bootloaders instead of hardware.
//
// USB: the library's USB layer loads the virtual bootloader as its driver
// plug-in (TRELVIISP_USB_DRIVER), whose virtual bus plugs the devices that
// TRELVIISP_VIRTUAL_USB describes: N bootloaders of the chip, each with a
// UID of its own, unless the variable is set already. Every process
// (flash --all's workers too) gets its own bus with the same devices.
// Serial: pseudo-terminals answered by virtual bootloaders in a helper
// program, trelvi-simulator, which runs trelvi again as its child with
// TRELVIISP_SERIAL_PORTS naming them; the ports serve every process of
// the run (device n's UID ends in n + 1, as over USB). Network (--net, and
// net-modules): the same helper makes a network namespace of its own
// holding only loopback, starts virtual network bootloaders (or modules)
// there and runs trelvi inside it, bound to 127.0.0.1; where no namespace
// can be made it says so and exits with 2. The helper and the plug-in are
// looked for beside trelvi, then in ../<libdir>/pelmar (the installed layout).
#pragma once

#include <optional>

#include "commands.h"

namespace trelvi::cli {

// Prepares the simulation before the library's first call. Returns an exit
// status when the run happened elsewhere (the helper ran trelvi) or could
// not be set up, nothing when this process goes on with the command.
std::optional<int> StartSimulation(Invocation& call);

}  // namespace trelvi::cli
