// The dialog's handlers over a fake view and one virtual box behind the
// simulated HID backend; the dialog is initialised, not yet connected.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boxlink/box_link_state.h"
#include "boxlink/box_session.h"
#include "host/dialog_logic.h"
#include "sim/virtual_box/simulated_box.h"
#include "tests/host/fake_view.h"

namespace pelmar::test {

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBoxLink();
    sim_ = sim::MakeSimulatedBox(options_);
    SetHidBackend(sim_.backend);
    logic_.OnInitDialog();
  }
  void TearDown() override {
    EXPECT_EQ(box().ProtocolErrors(), std::vector<std::string>{});
    ResetBoxLink();
  }

  sim::VirtualBox& box() { return *sim_.box; }

  // Connects with the default VID/PID and forgets the connect message.
  void Connect() {
    logic_.OnCommand(host::kIdConnect);
    ASSERT_EQ(logic_.connected(), 1);
    view_.messages.clear();
    box().ClearReceived();
  }

  bool AllBoxControls(bool enabled) const {
    for (host::ControlId id : host::kBoxControls) {
      if (view_.IsEnabled(id) != enabled) return false;
    }
    return true;
  }

  sim::SimulatedBoxOptions options_;
  sim::SimulatedBox sim_;
  FakeView view_;
  std::filesystem::path readme_ = "/opt/pelmar docs/README.md";
  host::DialogLogic logic_{view_, readme_};
};

}  // namespace pelmar::test
