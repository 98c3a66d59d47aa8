// Runs pelmar-cli (or another program of the build folder: trelvi) and
// collects what it did.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace pelmar::test {

struct CliRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs <build>/bin/pelmar-cli with `args`, the environment plus `env` and
// standard input from the file `input` (empty: /dev/null); kills it when it
// has not ended within `limit` (status -1).
CliRun RunCli(const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(40), const std::string& input = {});

// As RunCli, but sends `signal_number` (SIGINT: Ctrl-C) once stderr holds
// `err_text`, and kills the program when it has not ended within `limit`
// (status -1).
CliRun RunCliInterrupted(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_text,
                         std::chrono::milliseconds limit, int signal_number = SIGINT);

// As RunCli and RunCliInterrupted, for <build>/bin/<program>.
CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(40), const std::string& input = {});
CliRun RunProgramInterrupted(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const std::string& err_text, std::chrono::milliseconds limit,
                             int signal_number = SIGINT);

// A fresh, empty file name in the temp folder.
std::string TempPath(const std::string& stem);

// The lines of a text file.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace pelmar::test
