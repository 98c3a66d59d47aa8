// Puts the ISP library's state back as a library just loaded has it, for
// the tests that look inside the library (trelviisp_internal). Not part of
// the shipped library.
#pragma once

namespace trelvi {

void ResetIspStateForTests();

}  // namespace trelvi
