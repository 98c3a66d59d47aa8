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
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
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
constexpr std::size_t kLinkCapacity = 64;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Maps the caller's user and group to themselves, so files keep their owner.
bool MapSelf(uid_t uid, gid_t gid, std::string& why) {
  if (!WriteFile("/proc/self/setgroups", "deny") && errno != ENOENT) {
    why = Reason("/proc/self/setgroups");
    return false;
  }
  if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n")) {
    why = Reason("/proc/self/uid_map");
    return false;
  }
  if (!WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
    why = Reason("/proc/self/gid_map");
    return false;
  }
  return true;
}

bool LoopbackUp(std::string& why) {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    why = Reason("socket");
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(probe, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) why = Reason("bringing loopback up");
  close(probe);
  return up;
}

bool EnterPrivateNetwork(std::string& why) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    if (!MapSelf(uid, gid, why)) return false;
  } else {
    const std::string with_user = Reason("unshare(user, network)");
    if (unshare(CLONE_NEWNET) != 0) {
      why = with_user + "; " + Reason("unshare(network)");
      return false;
    }
  }
  return LoopbackUp(why);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelmar-netns-run PROGRAM [ARGUMENTS...]\n");
    return kUsageExit;
  }
  std::array<char, kLinkCapacity> outer{};
  if (readlink("/proc/self/ns/net", outer.data(), outer.size() - 1) <= 0) outer[0] = '\0';

  std::string why;
  bool entered = EnterPrivateNetwork(why);
  if (entered) {
    setenv(pelmar::sim::kOuterNetnsVariable, outer.data(), 1);
    why = pelmar::sim::PrivateNetworkProblem();
    entered = why.empty();
  }
  if (!entered) {
    bool listing = false;
    for (int i = 2; i < argc; ++i) listing = listing || std::string_view(argv[i]) == "--gtest_list_tests";
    if (!listing) {
      std::printf("[  SKIPPED ] no private network namespace for %s (%s); its network tests "
                  "run only inside one\n",
                  argv[1], why.c_str());
      return 0;
    }
    unsetenv(pelmar::sim::kOuterNetnsVariable);
  }
  std::fflush(stdout);
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "pelmar-netns-run: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return kCannotRunExit;
}
