/*
 * Checks that the adapter GPIO entry points fail while nothing is installed, pass every call to an
 * installed RecordingAdapterGpio, and fail again once it is removed. Only calls made while the
 * fake is installed appear in its records.
 */
#include "tests/support/recording_adapter_gpio.h"

#include <gtest/gtest.h>

namespace trelvi::os {
namespace {

TEST(AdapterGpio, AbsentUntilAFakeIsInstalledWhichThenSeesEveryCall) {
  AdapterChipProperty property;
  EXPECT_FALSE(CurrentAdapterGpio().ReadChipProperty(5, property));
  EXPECT_FALSE(CurrentAdapterGpio().SetGpio(5, property, 14, 0));

  RecordingAdapterGpio fake;
  InstallAdapterGpio(&fake);
  ASSERT_TRUE(CurrentAdapterGpio().ReadChipProperty(5, property));
  const AdapterGpioConfig config = {-1, 0, -1, 0, -1, 0, 0, 0};
  EXPECT_TRUE(CurrentAdapterGpio().ConfigureGpio(5, property, config));
  EXPECT_TRUE(CurrentAdapterGpio().SetGpio(5, property, 21, 1));
  // The fake still records this rejected call, which is why four records and two line sets are
  // expected.
  EXPECT_FALSE(CurrentAdapterGpio().SetGpio(5, AdapterChipProperty{}, 14, 0))
      << "a property the adapter did not give";
  InstallAdapterGpio(nullptr);
  EXPECT_FALSE(CurrentAdapterGpio().SetGpio(5, property, 14, 0));

  const auto records = fake.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].call, RecordingAdapterGpio::Call::kReadProperty);
  EXPECT_EQ(records[1].config, config);
  EXPECT_EQ(records[2].handle, 5);
  EXPECT_EQ(fake.LineSets(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{21, 1}, {14, 0}}));
}

}  // namespace
}  // namespace trelvi::os
