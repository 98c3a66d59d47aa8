// Inside the library with virtual bootloaders behind it: a fresh library
// state, the virtual USB bus loaded as the USB driver plug-in, and helpers
// that put one device into slot 0 over USB or a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "isp/core/device_slot.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "isp/os/usb_layer.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_bootloader.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "tests/support/isp_state_reset.h"

namespace isp_test {

struct Message {
  int32_t kind;
  std::u16string text;
};

inline std::vector<Message>& Messages() {
  static std::vector<Message> messages;
  return messages;
}

inline void RecordMessage(int32_t kind, const TrelviChar16* text) { Messages().push_back({kind, text}); }

// The texts received, in order.
inline std::vector<std::u16string> Texts() {
  std::vector<std::u16string> texts;
  for (const Message& m : Messages()) texts.push_back(m.text);
  return texts;
}

// A chip of the table: the caller's series number and type, and what the
// virtual device reports for it.
struct Chip {
  uint8_t series_number;
  uint8_t type;
  pelmar::sim::VirtualChip device;
};

inline const Chip kChip14 = {4, 0x3F, {0x14, 0x3F, 0x10000, 0}};
inline const Chip kChip1155 = {0, 0x55, {0x11, 0x55, 0xF000, 0x400}};
inline const Chip kChip1151 = {0, 0x51, {0x11, 0x51, 0x2800, 0x80}};
inline const Chip kChip1156 = {0, 0x56, {0x11, 0x56, 0xF000, 0x400}};
inline const Chip kChip10 = {1, 0x10, {0x10, 0x10, 0x70000, 0x8000}};
inline const Chip kChip1379 = {3, 0x79, {0x13, 0x79, 0x3E800, 0x800}};
inline const Chip kChip1377 = {3, 0x77, {0x13, 0x77, 0x20000, 0x800}};
inline const Chip kChip17 = {7, 0x52, {0x17, 0x52, 0x38000, 0}};

class IspDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }

  void SetUp() override {
    bus().Reset();
    trelvi::ResetIspStateForTests();
    Messages().clear();
  }

  void TearDown() override {
    trelvi::os::UsbSetDeviceNotify(nullptr, nullptr);
    for (trelvi::IspDeviceSlot& slot : state().slots) trelvi::CloseDeviceSlot(slot);
    pty_.reset();
    bus().Reset();
  }

  static pelmar::sim::VirtualUsbBus& bus() { return pelmar::sim::VirtualUsbBus::Instance(); }
  static trelvi::IspLibraryState& state() { return trelvi::IspState(); }
  static trelvi::IspDeviceSlot& Slot(uint32_t index) { return state().slots[index]; }

  // Selects the chip and the interface as a host would, English messages.
  static void Select(const Chip& chip, uint32_t interface_type, IspOptions extra = {}) {
    IspOptions options = extra;
    options.InterfaceType = interface_type;
    options.ChipSeries = chip.series_number;
    options.ChipType = chip.type;
    options.Language = 0;
    options.MessageCallback = RecordMessage;
    ASSERT_EQ(Trelvi_SetIspOption(&options), 1);
  }

  // Puts a path into slot `index` and counts it.
  static void SetSlot(uint32_t index, const std::string& path) {
    trelvi::SetSlotPath(state().slots[index], path);
    state().slots[index].DeviceIndex = index;
    if (state().device_count <= index) state().device_count = index + 1;
  }

  // A virtual USB device for `chip` in slot 0, opened, with the chip type
  // and series code it reports in the slot.
  std::shared_ptr<pelmar::sim::VirtualBootloader> OpenUsb(const Chip& chip,
                                                          pelmar::sim::VirtualUsbDeviceConfig config = {},
                                                          IspOptions extra = {}) {
    Select(chip, TRELVI_INTERFACE_USB, extra);
    config.chip = chip.device;
    usb_id_ = bus().Plug(config);
    SetSlot(0, bus().NameOf(usb_id_));
    EXPECT_TRUE(trelvi::OpenDevice(Slot(0)));
    state().slots[0].ChipType = chip.device.type;
    state().slots[0].SeriesCode = trelvi::SeriesCode{chip.device.series};
    return bus().Device(usb_id_);
  }

  // A pseudo-terminal bootloader for `chip` in slot 0, opened.
  std::shared_ptr<pelmar::sim::VirtualBootloader> OpenSerial(const Chip& chip, IspOptions extra = {},
                                                             bool open = true) {
    Select(chip, TRELVI_INTERFACE_SERIAL, extra);
    auto device = std::make_shared<pelmar::sim::VirtualBootloader>(chip.device);
    pty_ = std::make_unique<pelmar::sim::PtyBootloader>(device);
    EXPECT_TRUE(pty_->Ok());
    SetSlot(0, pty_->Path());
    if (open) {
      EXPECT_TRUE(trelvi::OpenDevice(Slot(0)));
    }
    state().slots[0].ChipType = chip.device.type;
    state().slots[0].SeriesCode = trelvi::SeriesCode{chip.device.series};
    return device;
  }

  int usb_id_ = 0;
  std::unique_ptr<pelmar::sim::PtyBootloader> pty_;
};

}  // namespace isp_test
