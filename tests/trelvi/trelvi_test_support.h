// What the end-to-end tests of trelvi share: the documented exit statuses,
// files of bytes, and a run of <build>/bin/trelvi.
#pragma once

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/run_cli.h"

namespace trelvi::test {

using Bytes = std::vector<std::uint8_t>;
using Env = std::vector<std::pair<std::string, std::string>>;

// The exit statuses trelvi documents.
inline constexpr int kOk = 0, kRefused = 1, kNoDevice = 2, kProtected = 3, kMismatch = 4, kUsage = 64, kFile = 65,
                     kInterrupted = 130;

// Time limit that every Trelvi run passes to RunProgram.
inline constexpr auto kRunLimit = std::chrono::seconds(60);

// Seeds a Mersenne Twister with `seed` and keeps the low 8 bits of each 32-bit output, so the same
// n and seed always give the same bytes.
inline Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
// file before its path is returned.
inline std::string WriteFile(const Bytes& bytes, const std::string& stem) {
  const std::string path = pelmar::test::TempPath(stem);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Streams the whole file through its stream buffer into a string, then copies that string byte for
// byte into the result.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return Bytes(s.begin(), s.end());
}

// The pairs in `env` are handed to RunProgram together with the arguments, and the run is bounded
// by kRunLimit.
inline pelmar::test::CliRun Trelvi(const std::vector<std::string>& args, const Env& env = {}) {
  return pelmar::test::RunProgram("trelvi", args, env, kRunLimit);
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace trelvi::test
