// trelvi as a function: the command line in, the exit status out (output
// on the process's standard output and error). main() calls it; tests
// that look at a virtual device's state after a command call it in-process.
#pragma once

#include <string>
#include <vector>

namespace trelvi::cli {

int RunTrelvi(const std::vector<std::string>& args);

}  // namespace trelvi::cli
