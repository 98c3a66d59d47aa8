// What the library's messages tell trelvi. The library reports the reason
// of a failure only as a message (in English or Chinese, as asked), so the
// failure class of an operation (exit statuses 1-4, 65) is read from the
// messages it sent: the texts below, in both languages.
#pragma once

#include <string>
#include <vector>

#include "exit_status.h"

namespace trelvi::cli {

// The messages of one operation, as far as they tell its failure.
class OperationLog {
 public:
  void Clear();
  void Add(int kind, const std::string& text);
  // The exit status of the failed operation: protection, verify mismatch,
  // no device (the device could not be opened), file (the image does not
  // suit the chip), usage (an address or length the chip does not have),
  // else refused.
  ExitStatus FailureStatus() const;
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
  bool verifying_ = false;   // between "Verifying..." and its "complete"
  bool verify_failed_ = false;  // a chunk failed while verifying
};

// The texts, for the tests that hold them against the library's table.
struct LibraryText {
  const char* english;
  const char* chinese;
};
const std::vector<LibraryText>& ProtectionTexts();
const std::vector<LibraryText>& OpenFailureTexts();    // prefixes
const std::vector<LibraryText>& ImageRefusalTexts();
const std::vector<LibraryText>& ConfigMismatchTexts();  // prefixes
const std::vector<LibraryText>& ArgumentRefusalTexts();  // prefixes
const std::vector<LibraryText>& VerifyingTexts();
const std::vector<LibraryText>& ChunkFailureTexts();

}  // namespace trelvi::cli
