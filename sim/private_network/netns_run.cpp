// pelmar-netns-run PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM in a network namespace of its own that holds only loopback
// (brought up), so the broadcasts and connections of simulated network
// devices never leave it: a user namespace with a network namespace, as
// `unshare -rn` makes them, or a network namespace alone where the user may
// make one. When no namespace can be made, it prints a GoogleTest skip line
// with the reason and exits 0 without running PROGRAM (ctest then counts the
// test as skipped); only a test listing (--gtest_list_tests), which runs no
// test, is then run as it is.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sim/private_network/private_network.h"

namespace {

constexpr int kUsageExit = 64;
constexpr int kCannotRunExit = 127;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelmar-netns-run PROGRAM [ARGUMENTS...]\n");
    return kUsageExit;
  }
  std::string why;
  if (!pelmar::sim::EnterPrivateNetwork(why)) {
    bool listing = false;
    for (int i = 2; i < argc; ++i) listing = listing || std::string_view(argv[i]) == "--gtest_list_tests";
    if (!listing) {
      std::printf("[  SKIPPED ] no private network namespace for %s (%s); its network tests "
                  "run only inside one\n",
                  argv[1], why.c_str());
      return 0;
    }
  }
  std::fflush(stdout);
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "pelmar-netns-run: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return kCannotRunExit;
}
