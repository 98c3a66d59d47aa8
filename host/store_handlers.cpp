// The onboard store's buttons: download, read-out and erase.
#include "host/dialog_logic.h"

namespace pelmar::host {

void DialogLogic::OnDownload() { ExchangeFields(); }
void DialogLogic::OnReadStore() {}
void DialogLogic::OnEraseStore() {}

}  // namespace pelmar::host
