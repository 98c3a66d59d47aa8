// trelvi's own result lines in English and Chinese (--lang); printf formats
// taking the same conversions in both languages. The library's messages
// come in the chosen language from the library itself.
#pragma once

#include <string>

#include "run_options.h"

namespace trelvi::cli {

enum class TextId {
  kNoDevice,           // no device answered
  kIndexMissing,       // %u index, %u count
  kUidMissing,         // %s uid
  kWaiting,
  kWaitRanOut,         // %u seconds
  kStopping,
  kStopped,
  kFlashed,            // %u device, %zu bytes
  kVerified,           // %u device, %zu bytes
  kErased,             // %u device
  kEnded,              // %u device, %u value
  kUnprotected,        // %u device
  kProtected,
  kNotProtected,
  kProtectUnknown,
  kFailed,             // %u device, %s command, %s reason
  kReasonRefused,
  kReasonNoDevice,
  kReasonProtected,
  kReasonMismatch,
  kReasonFile,
  kReasonInterrupted,
  kAllSummary,         // %u succeeded, %u devices
  kResultOk,
  kResultFailed,
  kResultNotRun,
  kNoBootloader,       // %s port
  kSaved,              // %u device, %zu bytes, %s file
  kDataCut,            // %u done, %u asked
  kDataWritten,        // %u device, %u bytes, %X address
  kDataErased,         // %u device, %u bytes, %X address
  kOtpWritten,         // %u device, %u selector
  kSimulatedRun,       // %u device
  kModuleRead,         // %s module, %zu bytes, %s file
  kModuleWritten,      // %s module
  kModuleBootMode,     // %s module
  kNoModule,
  kModuleSilent,       // %s module
  kModuleWriteFailed,  // %s module
  kModuleCloseFailed,  // %s module
  kModuleSocket,       // %s address, %u port
  kReasonOutside,
  kCount
};

// The format of `id` in `language`.
const char* Text(TextId id, Language language);

// Text(id) formatted with the arguments.
std::string Say(Language language, TextId id, ...);

}  // namespace trelvi::cli
