// trelvi's exit statuses: one per class of failure, so a script or a
// production line can tell a board that is missing from one that refused,
// one that is protected and one whose flash does not hold the file.
#pragma once

namespace trelvi::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitRefused = 1,         // the device refused the operation or did not answer
  kExitNoDevice = 2,        // no device found, the chosen one is missing, or it cannot be opened
  kExitProtected = 3,       // the chip's code protection is on
  kExitVerifyMismatch = 4,  // the chip's flash or configuration differs from what it should hold
  kExitUsage = 64,          // unknown command or option, missing or bad argument
  kExitFile = 65,           // a file cannot be read or written, or is not a usable image
  kExitInterrupted = 130,   // stopped by Ctrl-C (128 + SIGINT)
};

}  // namespace trelvi::cli
