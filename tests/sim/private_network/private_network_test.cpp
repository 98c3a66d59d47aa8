// The simulated network stays inside a private network namespace: the
// check refuses the machine's own namespace, the simulators open nothing
// there, and pelmar-netns-run gives a program a namespace holding only
// loopback, or runs no test at all.
#include "sim/private_network/private_network.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/virtual_bootloader/virtual_network.h"
#include "sim/virtual_network_module/virtual_module_network.h"

namespace pelmar::sim {
namespace {

std::string OwnNamespace() {
  std::array<char, 64> text{};
  const ssize_t n = readlink("/proc/self/ns/net", text.data(), text.size() - 1);
  return n > 0 ? std::string(text.data(), static_cast<std::size_t>(n)) : std::string();
}

// The runner beside the test programs.
std::string Runner() {
  const char* build = std::getenv("PELMAR_BUILD_DIR");
  if (build != nullptr) return std::string(build) + "/bin/pelmar-netns-run";
  std::array<char, 4096> self{};
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string path(self.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/pelmar-netns-run";
}

// Runs a shell command line; its standard output and exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out += chunk.data();
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(PrivateNetwork, TheMachinesOwnNamespaceIsRefusedAndNothingIsOpened) {
  const std::string own = OwnNamespace();
  ASSERT_FALSE(own.empty());
  const char* before = std::getenv(kOuterNetnsVariable);
  const std::string kept = before != nullptr ? before : "";
  setenv(kOuterNetnsVariable, own.c_str(), 1);  // as if the runner had not left this namespace

  EXPECT_EQ(PrivateNetworkProblem(), "this is the machine's own network namespace");
  std::string why;
  EXPECT_EQ(OpenPrivateUdpSocket(20000, why), -1);
  EXPECT_EQ(why, "this is the machine's own network namespace");
  VirtualNetwork net;
  net.AddDevice({2, 0, 0, 0, 0, 1}, VirtualChip{});
  why.clear();
  EXPECT_FALSE(net.Start(&why));
  EXPECT_FALSE(why.empty());
  VirtualModuleNetwork modules(50002);
  why.clear();
  EXPECT_FALSE(modules.Start(&why));
  EXPECT_FALSE(why.empty());

  if (before != nullptr) {
    setenv(kOuterNetnsVariable, kept.c_str(), 1);
  } else {
    unsetenv(kOuterNetnsVariable);
  }
}

TEST(NetnsRunner, GivesTheProgramANamespaceHoldingOnlyLoopback) {
  // /proc/self/net/dev lists the interfaces of the reader's own namespace.
  const auto [out, status] =
      Shell(Runner() + " /bin/sh -c 'echo \"outer $" + kOuterNetnsVariable +
          "\"; echo \"inner $(readlink /proc/self/ns/net)\"; tail -n +3 /proc/self/net/dev | cut -d: -f1'");
  if (out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("outer " + OwnNamespace() + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("inner " + OwnNamespace()), std::string::npos) << out;
  const std::string interfaces = out.substr(out.find('\n', out.find("inner ")) + 1);
  EXPECT_EQ(interfaces.find_first_not_of(" "), interfaces.find("lo")) << out;
  EXPECT_EQ(interfaces.find('\n'), interfaces.size() - 1) << "one interface only: " << out;
}

// Where no namespace can be made (here: the limit of network and user
// namespaces set to 0 inside a user namespace), the program is not run and
// the runner prints a GoogleTest skip line; a test listing still runs.
TEST(NetnsRunner, WithoutANamespaceNoTestRunsOutsideOne) {
  const std::string limit =
      "unshare -r /bin/sh -c 'echo 0 > /proc/sys/user/max_net_namespaces && "
      "echo 0 > /proc/sys/user/max_user_namespaces && exec " + Runner() + " /bin/echo RAN ";
  const auto [probe, probe_status] = Shell("unshare -r /bin/sh -c 'echo 0 > /proc/sys/user/max_net_namespaces && echo limited'");
  if (probe_status != 0 || probe != "limited\n") GTEST_SKIP() << "cannot limit namespaces here: " << probe;

  const auto [out, status] = Shell(limit + "--gtest_filter=x'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("[  SKIPPED ] no private network namespace for /bin/echo (", 0), 0u) << out;
  EXPECT_EQ(out.find("RAN"), std::string::npos) << out;

  const auto [listing, listing_status] = Shell(limit + "--gtest_list_tests'");
  EXPECT_EQ(listing_status, 0);
  EXPECT_EQ(listing, "RAN --gtest_list_tests\n");
}

}  // namespace
}  // namespace pelmar::sim
