// --trace: every report written and every answer read, on stderr.
#pragma once

namespace pelmar::cli {

// Installs the trace on the box link's report observer.
void InstallTrace();

}  // namespace pelmar::cli
