// For tests that use the simulated network: skip, with the reason, unless
// the program runs in a network namespace of its own holding only loopback
// (pelmar_add_netns_test starts it so through pelmar-netns-run).
#pragma once

#include <gtest/gtest.h>

#include "sim/private_network/private_network.h"

#define PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK()                                   \
  do {                                                                          \
    if (const std::string why = ::pelmar::sim::PrivateNetworkProblem(); !why.empty()) \
      GTEST_SKIP() << "not run outside a private network namespace: " << why;   \
  } while (false)
