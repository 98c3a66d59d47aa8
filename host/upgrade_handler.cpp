// The firmware-upgrade button. The upgrade itself (firmware file, worker
// thread, progress) joins here; until then the button does nothing.
#include "host/dialog_logic.h"

namespace pelmar::host {

void DialogLogic::OnFirmwareUpgrade() {}

}  // namespace pelmar::host
