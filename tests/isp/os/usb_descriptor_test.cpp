// The libusb driver opens a device with a bootloader product ID only when
// its descriptors show the bootloader's endpoints. The descriptor sets below
// are laid out as a usbfs node gives them: the device descriptor, then each
// configuration with its interface and endpoint descriptors, one a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "isp/os/usb_libusb_driver.h"

namespace trelvi::os {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Vendor 0x0000, product 0x55E0, as every set below: only the endpoints tell
// a bootloader from another device under the same product ID.
const Bytes kDevice = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
                       0xE0, 0x55, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};

// A configuration header with its total length and value.
Bytes Configuration(std::uint16_t total, std::uint8_t value) {
  return {0x09, 0x02, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8), 0x01, value,
          0x00, 0x80, 0x32};
}
Bytes Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints, std::uint8_t klass) {
  return {0x09, 0x04, number, alternate, endpoints, klass, 0x00, 0x00, 0x00};
}
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kInterrupt = 0x03;
// 64-byte packets; an interrupt endpoint is polled every 10 ms.
Bytes Endpoint(std::uint8_t address, std::uint8_t attributes) {
  return {0x07, 0x05, address, attributes, 0x40, 0x00, attributes == kInterrupt ? std::uint8_t{10} : std::uint8_t{0}};
}

// One configuration (value 1) around the given interface and endpoint descriptors.
Bytes OneConfiguration(std::initializer_list<Bytes> body) {
  const Bytes inner = Join(body);
  return Join({kDevice, Configuration(static_cast<std::uint16_t>(9 + inner.size()), 1), inner});
}

TEST(BootloaderDescriptors, TheInterfaceWithBothBulkEndpointsIsTheBootloaders) {
  struct Case {
    const char* name;
    Bytes descriptors;
    std::optional<std::uint8_t> configuration;
    std::optional<std::uint8_t> interface;
  };
  const Case cases[] = {
      {"vendor class, bulk 0x82 and 0x02 (and 0x83)",
       OneConfiguration({Interface(0, 0, 3, 0xFF), Endpoint(0x82, kBulk), Endpoint(0x02, kBulk),
                         Endpoint(0x83, kBulk)}),
       1, 0},
      {"any class will do; the second interface carries them",
       OneConfiguration({Interface(0, 0, 1, 0x02), Endpoint(0x81, kInterrupt), Interface(1, 0, 2, 0x0A),
                         Endpoint(0x02, kBulk), Endpoint(0x82, kBulk)}),
       1, 1},
      {"the configuration in use is unknown: the first one counts",
       OneConfiguration({Interface(0, 0, 2, 0xFF), Endpoint(0x02, kBulk), Endpoint(0x82, kBulk)}), std::nullopt,
       0},
      {"a keyboard under the same product ID",
       OneConfiguration({Interface(0, 0, 1, 0x03), Endpoint(0x81, kInterrupt)}), 1, std::nullopt},
      {"0x02 and 0x82 as interrupt endpoints",
       OneConfiguration({Interface(0, 0, 2, 0xFF), Endpoint(0x02, kInterrupt), Endpoint(0x82, kInterrupt)}), 1,
       std::nullopt},
      {"0x02 and 0x82 on two interfaces",
       OneConfiguration({Interface(0, 0, 1, 0xFF), Endpoint(0x02, kBulk), Interface(1, 0, 1, 0xFF),
                         Endpoint(0x82, kBulk)}),
       1, std::nullopt},
      {"only an alternate setting has them",
       OneConfiguration({Interface(0, 0, 0, 0xFF), Interface(0, 1, 2, 0xFF), Endpoint(0x02, kBulk),
                         Endpoint(0x82, kBulk)}),
       1, std::nullopt},
      {"bulk OUT only", OneConfiguration({Interface(0, 0, 1, 0xFF), Endpoint(0x02, kBulk)}), 1, std::nullopt},
      {"no configuration", kDevice, 1, std::nullopt},
      {"not a device descriptor first", Join({Bytes(kDevice.begin() + 1, kDevice.end()), Bytes{0}}), 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BootloaderInterfaceOf(c.descriptors, c.configuration), c.interface);
  }
}

// Only the configuration in use counts.
TEST(BootloaderDescriptors, OnlyTheConfigurationInUseIsLookedAt) {
  const Bytes first = Join({Configuration(18, 1), Interface(0, 0, 1, 0x03)});
  const Bytes endpoints = Join({Interface(0, 0, 2, 0xFF), Endpoint(0x02, kBulk), Endpoint(0x82, kBulk)});
  const Bytes second = Join({Configuration(static_cast<std::uint16_t>(9 + endpoints.size()), 2), endpoints});
  const Bytes descriptors = Join({kDevice, first, second});
  EXPECT_EQ(BootloaderInterfaceOf(descriptors, 2), std::optional<std::uint8_t>{0});
  EXPECT_EQ(BootloaderInterfaceOf(descriptors, 1), std::nullopt);
  EXPECT_EQ(BootloaderInterfaceOf(descriptors, 0), std::nullopt) << "an unconfigured device";
}

// Lengths that do not add up end the search, without reading past the bytes
// or going round for ever.
TEST(BootloaderDescriptors, MalformedLengthsFindNothing) {
  const Bytes good = OneConfiguration({Interface(0, 0, 2, 0xFF), Endpoint(0x02, kBulk), Endpoint(0x82, kBulk)});
  ASSERT_EQ(BootloaderInterfaceOf(good, 1), std::optional<std::uint8_t>{0});
  struct Case {
    const char* name;
    std::size_t at;  // byte to change
    std::uint8_t value;
  };
  const Case cases[] = {
      {"a descriptor of length 0", 18 + 9, 0x00},
      {"a descriptor longer than what is left", 18 + 9 + 9 + 7, 0x40},
      {"a total length beyond the bytes", 18 + 2, 0xFF},
      {"a total length shorter than the header", 18 + 2, 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(BootloaderInterfaceOf(bad, 1), std::nullopt);
  }
  EXPECT_EQ(BootloaderInterfaceOf(Bytes(good.begin(), good.end() - 3), 1), std::nullopt) << "cut short";
  EXPECT_EQ(BootloaderInterfaceOf({}, 1), std::nullopt);
}

}  // namespace
}  // namespace trelvi::os
