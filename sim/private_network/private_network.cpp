/*
 * Tells whether the process is in a network namespace from which nothing can leave the machine,
 * and makes one. A namespace is known by the text of its /proc/self/ns/net link. It is refused
 * when it matches the namespace recorded in the environment variable or that of process 1, or when
 * neither of those can be read. Otherwise every visible interface must be a loopback, and loopback
 * must be up. EnterPrivateNetwork unshares, maps the user, brings loopback up and then runs this
 * same check; OpenPrivateUdpSocket runs it before each bind.
 */
#include "sim/private_network/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace pelmar::sim {

namespace {

constexpr std::size_t kLinkCapacity = 64;

std::optional<std::string> NamespaceOf(const char* link) {
  std::array<char, kLinkCapacity> text{};
  // readlink adds no terminator, so the string is built from the length n. A link text longer than
  // 63 bytes comes back cut.
  const ssize_t n = readlink(link, text.data(), text.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(n));
}

// The interface flags, or nothing when they cannot be read.
std::optional<short> FlagsOf(int probe, const char* name) {
  ifreq request{};
  // Copying at most IFNAMSIZ - 1 leaves the zeroed last byte as the terminator.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) return std::nullopt;
  return request.ifr_flags;
}

std::string InterfaceProblem() {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::string("no socket to look at the interfaces: ") + std::strerror(errno);
  std::string problem;
  bool loopback_up = false;
  // Listed through the kernel of this namespace (netlink), not /sys, which
  // shows the namespace it was mounted in.
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr) {
    problem = std::string("cannot list the network interfaces: ") + std::strerror(errno);
  } else {
    // The list ends at an entry with index 0, and the loop stops at the first problem. An
    // interface whose flags cannot be read counts as not being a loopback.
    for (const struct if_nameindex* i = list; i->if_index != 0 && problem.empty(); ++i) {
      const auto flags = FlagsOf(probe, i->if_name);
      if (!flags || (*flags & IFF_LOOPBACK) == 0) {
        problem = std::string("the network interface ") + i->if_name +
                  " is visible: this is not a private network namespace";
      } else if ((*flags & IFF_UP) != 0) {
        loopback_up = true;
      }
    }
    if_freenameindex(list);
  }
  close(probe);
  // A namespace holding only loopback is still refused while loopback is down.
  if (problem.empty() && !loopback_up) problem = "loopback is down in this network namespace";
  return problem;
}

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
  // "deny" goes to setgroups first because an unprivileged process may not write gid_map
  // otherwise. ENOENT, a kernel without this file, is passed over.
  if (!WriteFile("/proc/self/setgroups", "deny") && errno != ENOENT) {
    why = Reason("/proc/self/setgroups");
    return false;
  }
  // Each map line "id id 1" maps the single caller id to itself inside the namespace, for example
  // "1000 1000 1".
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
  // The flags are read first so that IFF_UP and IFF_RUNNING are added and the other flags are
  // kept.
  bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(probe, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) why = Reason("bringing loopback up");
  close(probe);
  return up;
}

bool EnterNamespaces(std::string& why) {
  // The ids are taken before unshare, because inside a new user namespace they read as unmapped
  // until the maps are written.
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

std::string PrivateNetworkProblem() {
  const auto own = NamespaceOf("/proc/self/ns/net");
  if (!own) return "cannot read /proc/self/ns/net";
  // An unset or empty variable counts as unknown. EnterPrivateNetwork sets it empty when it could
  // not read its own link.
  const char* outer_text = std::getenv(kOuterNetnsVariable);
  const std::optional<std::string> outer =
      outer_text != nullptr && *outer_text != '\0' ? std::optional<std::string>(outer_text) : std::nullopt;
  const auto first = NamespaceOf("/proc/1/ns/net");  // unreadable inside a user namespace
  if ((outer && *outer == *own) || (first && *first == *own)) {
    return "this is the machine's own network namespace";
  }
  if (!outer && !first) {
    return "cannot tell this network namespace from the machine's own (start the program "
           "through pelmar-netns-run)";
  }
  return InterfaceProblem();
}

int OpenPrivateUdpSocket(std::uint16_t port, std::string& why) {
  why = PrivateNetworkProblem();
  if (!why.empty()) return -1;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    why = "binding UDP port " + std::to_string(port) + ": " + std::strerror(errno);
    close(s);
    return -1;
  }
  return s;
}

bool EnterPrivateNetwork(std::string& why) {
  // The outer namespace is read before it is left. The variable is set before the check so that
  // PrivateNetworkProblem compares against it, and it is removed again when the check fails.
  const std::optional<std::string> outer = NamespaceOf("/proc/self/ns/net");
  if (!EnterNamespaces(why)) return false;
  setenv(kOuterNetnsVariable, outer.value_or("").c_str(), 1);
  why = PrivateNetworkProblem();
  if (why.empty()) return true;
  unsetenv(kOuterNetnsVariable);
  return false;
}

}  // namespace pelmar::sim
