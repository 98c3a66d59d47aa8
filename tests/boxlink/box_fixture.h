// A box link connected to one virtual box through the simulated HID backend.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "boxlink/box_session.h"
#include "sim/virtual_box/simulated_box.h"

namespace pelmar::test {

using Bytes = std::vector<std::uint8_t>;

// Bytes [from, to] of a report, both ends included (the tables' notation).
template <typename Report>
Bytes Slice(const Report& r, std::size_t from, std::size_t to) {
  return Bytes(r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(to) + 1);
}

class BoxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBoxLink();
    sim_ = sim::MakeSimulatedBox(options_);
    SetHidBackend(sim_.backend);
    ASSERT_EQ(OpenBox(sim::kSimulatedVid, sim::kSimulatedPid), 0);
  }
  // Whatever a test did, every report the box got was well formed, report ID included.
  void TearDown() override {
    EXPECT_EQ(box().ProtocolErrors(), std::vector<std::string>{});
    ResetBoxLink();
  }

  sim::VirtualBox& box() { return *sim_.box; }
  const sim::WireReport& Last() { return box().Received().back(); }
  std::size_t Count() { return box().Received().size(); }

  sim::SimulatedBoxOptions options_;
  sim::SimulatedBox sim_;
};

}  // namespace pelmar::test
