// Simulated network devices answer broadcasts and open connections to the
// host. They may do so only where no packet can leave the machine: in a
// network namespace of the process's own that holds loopback and nothing
// else. pelmar-netns-run (netns_run.cpp) starts a program in such a
// namespace; the simulators and their test fixtures ask here before they
// open a socket.
#pragma once

#include <cstdint>
#include <string>

namespace pelmar::sim {

// Set by pelmar-netns-run to the namespace it left (the text of
// /proc/self/ns/net there), so the program can tell that it is elsewhere
// even where /proc/1/ns/net cannot be read.
inline constexpr const char* kOuterNetnsVariable = "PELMAR_NETNS_OUTER";

// Empty when this process may use the simulated network: every interface
// it sees is a loopback, loopback is up, and its network namespace is not
// the one it was started from (kOuterNetnsVariable) nor that of process 1.
// Otherwise the reason, in words.
std::string PrivateNetworkProblem();

// Moves this process into a user and network namespace of its own (a
// network namespace alone where only that is allowed), maps the caller's
// user and group to themselves, brings loopback up and records the
// namespace it left in kOuterNetnsVariable. Must run before the process
// starts a thread. False, with the reason in `why`, when no such namespace
// can be made or it is not private (PrivateNetworkProblem).
bool EnterPrivateNetwork(std::string& why);

// A UDP socket bound to every address of this namespace at `port` (close
// on exec), on which a simulator receives the host's broadcasts. -1, with
// the reason in `why`, outside a private network namespace or when the
// port cannot be bound.
int OpenPrivateUdpSocket(std::uint16_t port, std::string& why);

}  // namespace pelmar::sim
