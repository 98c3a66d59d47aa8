// The programming run from inside the library, against virtual bootloaders:
// every failure with its message and its end command (or none), the order
// of the requests and messages of a whole run, the erase length, the chunks,
// the first-bytes guard of series 0x11, the series 0x10 word in the image and
// the download baud over a pseudo-terminal.
#include <algorithm>
#include <optional>
#include <string>

#include "isp/core/busy_state.h"
#include "isp/core/isp_commands.h"
#include "isp_device_fixture.h"

namespace isp_test {
namespace {

using pelmar::sim::BootloaderFaults;
using pelmar::sim::KeyCheckReply;
using pelmar::sim::VirtualBootloader;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIdentify = 0xA1;
constexpr uint8_t kEnd = 0xA2;
constexpr uint8_t kKey = 0xA3;
constexpr uint8_t kErase = 0xA4;
constexpr uint8_t kProgram = 0xA5;
constexpr uint8_t kVerify = 0xA6;
constexpr uint8_t kReadConfig = 0xA7;
constexpr uint8_t kWriteConfig = 0xA8;
constexpr uint8_t kSetBaud = 0xC5;
constexpr std::size_t kRequestHeader = 3;
constexpr std::size_t kAddressAndFiller = 5;

const Chip kChip1042 = {1, 0x42, {0x10, 0x42, 0x38000, 0x7000}};

Bytes Pattern(std::size_t n, uint8_t seed = 1) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i + (i >> 8));
  return bytes;
}

// The requests of one command, in order.
std::vector<Bytes> RequestsOf(const VirtualBootloader& device, uint8_t command) {
  std::vector<Bytes> found;
  for (const Bytes& r : device.Requests()) {
    if (r[0] == command) found.push_back(r);
  }
  return found;
}

uint32_t AddressOf(const Bytes& request) {
  return static_cast<uint32_t>(request[3] | request[4] << 8 | request[5] << 16 | request[6] << 24);
}

// The data of a program or verify request, descrambled with `key`.
Bytes DataOf(const Bytes& request, const pelmar::sim::ScrambleKey& key) {
  Bytes data(request.begin() + kRequestHeader + kAddressAndFiller, request.end());
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % key.size()];
  return data;
}

class IspFlashRun : public IspDeviceTest {
 protected:
  static int32_t Program(const Bytes& image, uint32_t index = 0, uint32_t binary = 1) {
    return Trelvi_FlashProgramB(index, image.data(), static_cast<uint32_t>(image.size()), binary, 0, 0, 0);
  }

  static std::vector<std::u16string> ErrorTexts() {
    std::vector<std::u16string> texts;
    for (const Message& m : Messages()) {
      if (m.kind == TRELVI_MESSAGE_ERROR) texts.push_back(m.text);
    }
    return texts;
  }

  // After every run, whatever its end: device closed, flags down.
  static void ExpectCleanedUp() {
    EXPECT_EQ(state().slots[0].Handle, trelvi::kClosedHandle);
    EXPECT_FALSE(trelvi::IsBusy());
    EXPECT_FALSE(state().verify_only.load());
  }
};

// What a failing run is given: its device and image, and the index it runs on.
struct Arranged {
  std::shared_ptr<VirtualBootloader> device;
  int usb_id = 0;
  Bytes image = Pattern(200);
  const uint8_t* data = nullptr;  // image.data() unless set
  uint32_t index = 0;
  uint32_t binary = 1;
};

BootloaderFaults Fault(void (*set)(BootloaderFaults&)) {
  BootloaderFaults faults;
  set(faults);
  return faults;
}

TEST_F(IspFlashRun, EveryFailureSaysWhyAndEndsAsItShould) {
  struct Row {
    const char* name;
    void (*arrange)(Arranged&);
    const char16_t* message;  // the last error message; nullptr: none at all
    bool message_is_prefix;
    std::optional<uint8_t> end;  // the end command sent, if any
    const Chip* chip = &kChip14;
  };
  const Row rows[] = {
      {"no current chip", [](Arranged&) { trelvi::IspState().current_chip = nullptr; }, u"LoadChipCfg failure.",
       false, std::nullopt},
      {"index at the device count", [](Arranged& a) { a.index = 1; }, u"Invalid device index.", false,
       std::nullopt},
      {"no image", [](Arranged& a) { a.data = nullptr; a.image.clear(); }, u"Invalid user file name", false,
       std::nullopt},
      {"the device cannot be opened", [](Arranged& a) { bus().Unplug(a.usb_id); }, u"LoadChipCfg failure.", false,
       std::nullopt},
      {"identify fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.wrong_echo = true; f.only_command = kIdentify; })); },
       u"Device not recognized by virtual-usb-", true, std::nullopt},
      {"configuration read fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.wrong_echo = true; f.only_command = kReadConfig; })); },
       u"Read config failure.", false, std::nullopt},
      {"read protection on", [](Arranged& a) { a.device->SetProtection(true, false); },
       u"Read-Protect is enabled,Please disable code-protect first!", false, std::nullopt},
      {"one write protection byte 0xFE", [](Arranged& a) { a.device->SetConfigItem(0x04, {0xFF, 0xFF, 0xFE, 0xFF}); },
       u"Write-Protect is enabled,Please disable code-protect first!", false, std::nullopt},
      {"the image is no HEX text", [](Arranged& a) { a.image = Bytes{'n', 'o', 't', ' ', 'h', 'e', 'x'}; a.binary = 0; },
       u"Userfile is invalid or too large.", false, std::nullopt},
      // The loader refuses an image longer than the flash before the run can
      // call it over-size.
      {"the image is longer than the flash", [](Arranged& a) { a.image = Pattern(0x10001); },
       u"Userfile is invalid or too large.", false, std::nullopt},
      {"configuration write fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kWriteConfig; })); },
       u"Set config bit failure.", false, std::nullopt},
      {"configuration re-read fails",
       [](Arranged& a) {
         a.device->SetFaults(Fault([](BootloaderFaults& f) { f.wrong_echo = true; f.only_command = kReadConfig; f.spare_first = 1; }));
       },
       u"Read config failure#2.", false, std::nullopt},
      {"configuration reads back other values",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.ignore_config_writes = true; })); },
       u"The verify bit is error#1! (a5,f8:a5,ff)", false, std::nullopt},
      {"key exchange fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.key_check = KeyCheckReply::kWrong; })); },
       nullptr, false, std::nullopt},
      {"erase fails", [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kErase; })); },
       u" failure", false, uint8_t{0}},
      {"a program chunk fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kProgram; })); },
       u"Failure", false, std::nullopt},
      {"the empty program request fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kProgram; f.spare_first = 4; })); },
       nullptr, false, uint8_t{0}},
      {"the second key exchange fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.wrong_echo = true; f.only_command = kKey; f.spare_first = 1; })); },
       nullptr, false, std::nullopt},
      {"a verify chunk fails",
       [](Arranged& a) { a.device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kVerify; })); },
       u"Failure", false, std::nullopt},
      {"restoring the first bytes fails",
       [](Arranged& a) {
         a.device->SetConfigItem(0x04, {0xFF, 0xBF, 0xFF, 0xFF});  // bit 0x40 of byte 1 clear
         a.device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kProgram; f.spare_first = 4; }));
       },
       u"Failure", false, uint8_t{0}, &kChip1151},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bus().Reset();
    trelvi::ResetIspStateForTests();
    Messages().clear();
    IspOptions extra{};
    extra.RunAfterEnd = 1;
    Arranged a;
    a.device = OpenUsb(*row.chip, {}, extra);
    trelvi::CloseDeviceSlot(Slot(0));  // as the enumeration leaves it
    a.usb_id = usb_id_;
    a.device->ClearLogs();
    row.arrange(a);
    const uint8_t* data = a.image.empty() ? nullptr : a.image.data();
    const int32_t result = Trelvi_FlashProgramB(a.index, data, static_cast<uint32_t>(a.image.size()), a.binary, 0, 0, 0);
    EXPECT_EQ(result, 0);
    const std::vector<std::u16string> errors = ErrorTexts();
    if (row.message == nullptr) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_FALSE(errors.empty());
      const std::u16string expected = row.message;
      const std::u16string& last = errors.back();
      EXPECT_EQ(row.message_is_prefix ? last.substr(0, expected.size()) : last, expected);
    }
    const Bytes ends = a.device->EndValues();
    if (row.end) {
      EXPECT_EQ(ends, Bytes{*row.end});
    } else {
      EXPECT_TRUE(ends.empty());
    }
    ExpectCleanedUp();
  }
}

TEST_F(IspFlashRun, VerifyOnlyRefusesWithItsOwnMessages) {
  auto device = OpenUsb(kChip14);
  device->ClearLogs();
  const Bytes image = Pattern(64);
  struct Row {
    const char* name;
    uint32_t index;
    const uint8_t* data;
    bool chip;
    const char16_t* message;
  };
  const Row rows[] = {
      {"no current chip", 0, image.data(), false, u"Invalid config"},
      {"index at the device count", 1, image.data(), true, u"Invalid device index"},
      {"no image", 0, nullptr, true, u"Invalid user file buffer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Messages().clear();
    trelvi::ChipDescriptor* chip = state().current_chip;
    if (!row.chip) state().current_chip = nullptr;
    EXPECT_EQ(Trelvi_FlashVerifyB(row.index, row.data, 64, 1, 0, 0, 0), 0);
    state().current_chip = chip;
    EXPECT_EQ(Texts(), std::vector<std::u16string>{row.message});
    EXPECT_FALSE(state().verify_only.load());
  }
  EXPECT_TRUE(device->Requests().empty());
}

// The whole run in order: requests, messages with their kinds, chunks of
// TransferBlockSize - 8, the empty request past the image, the end value.
TEST_F(IspFlashRun, AWholeRunInOrder) {
  IspOptions extra{};
  extra.RunAfterEnd = 1;
  auto device = OpenUsb(kChip14, {}, extra);
  device->ClearLogs();
  const Bytes image = Pattern(197);  // padded to 200 with 0xFF
  ASSERT_EQ(Program(image), 1);

  const Bytes expected_commands = {kIdentify, kReadConfig, kWriteConfig, kReadConfig, kKey,    kErase,
                                   kProgram,  kProgram,    kProgram,     kProgram,    kProgram, kKey,
                                   kVerify,   kVerify,     kVerify,      kVerify,     kEnd};
  EXPECT_EQ(device->Commands(), expected_commands);
  const std::vector<Bytes> programs = RequestsOf(*device, kProgram);
  std::vector<std::size_t> sizes;
  for (const Bytes& p : programs) sizes.push_back(p.size() - kRequestHeader - kAddressAndFiller);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{56, 56, 56, 32, 0}));
  EXPECT_EQ(AddressOf(programs.back()), 200u) << "the empty request goes just past the image";
  EXPECT_EQ(device->EndValues(), Bytes{1});

  const std::vector<Message> expected = {
      {2, u"BTVER:02.50"},    {2, u"UID:5A-3C-14-3F-11-22-33-44"},
      {2, u"Erasing..."},     {2, u"Erasing Len: 8K"},
      {0, u" complete"},      {2, u"Programing..."},
      {0, u" complete"},      {2, u"Verifying..."},
      {0, u"complete"}};
  ASSERT_EQ(Messages().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Messages()[i].kind, expected[i].kind) << i;
    EXPECT_EQ(Messages()[i].text, expected[i].text) << i;
  }

  Bytes flashed = device->CodeFlash();
  Bytes padded = image;
  padded.resize(200, 0xFF);
  EXPECT_TRUE(std::equal(padded.begin(), padded.end(), flashed.begin()));
  EXPECT_EQ(state().progress[0].load(), 100);
  ExpectCleanedUp();
}

// Up to 8191 bytes (image plus 1023) the run asks for 8 KB, above that for
// the kilobytes the length covers. A series 0x10 chip takes erases down to
// 4 KB, so only there a count of 7 at the boundary would reach the chip.
TEST_F(IspFlashRun, EraseCoversTheImageOrTheWholeFlash) {
  struct Case {
    const Chip& chip;
    std::size_t image;
    uint32_t whole;
    uint32_t kilobytes;
  };
  for (const Case& c : {Case{kChip14, 0x1FFF, 0, 8}, Case{kChip14, 0x2001, 0, 9}, Case{kChip14, 16, 0, 8},
                        Case{kChip14, 16, 1, 64}, Case{kChip14, 7168, 0, 8}, Case{kChip14, 8192, 0, 8},
                        Case{kChip10, 16, 0, 8}, Case{kChip10, 7167, 0, 8}, Case{kChip10, 7168, 0, 8},
                        Case{kChip10, 7169, 0, 8}, Case{kChip10, 8192, 0, 8}, Case{kChip10, 8193, 0, 9}}) {
    SCOPED_TRACE(testing::Message() << "series " << std::hex << int{c.chip.device.series} << std::dec << ", image "
                                    << c.image << (c.whole != 0 ? ", whole flash" : ""));
    bus().Reset();
    IspOptions extra{};
    extra.EraseWholeFlash = c.whole;
    auto device = OpenUsb(c.chip, {}, extra);
    ASSERT_EQ(Program(Pattern(c.image)), 1);
    EXPECT_EQ(device->Erases(), std::vector<uint32_t>{c.kilobytes});
  }
}

// Series 0x11 below type 0x55 with bit 0x40 of item 0x04's second byte clear:
// the image starts with a jump into the bootloader until everything else is
// verified, then its own first 8 bytes are written.
TEST_F(IspFlashRun, Series11GuardsTheFirstBytesUntilTheEnd) {
  auto device = OpenUsb(kChip1151);
  device->SetConfigItem(0x04, {0xFF, 0xBF, 0xFF, 0xFF});
  device->ClearLogs();
  const Bytes image = Pattern(120, 0x40);
  ASSERT_EQ(Program(image), 1);
  const auto key = device->Key();  // the key of the verify pass and what follows
  const std::vector<Bytes> verifies = RequestsOf(*device, kVerify);
  ASSERT_FALSE(verifies.empty());
  const Bytes verified = DataOf(verifies.front(), key);
  EXPECT_EQ(Bytes(verified.begin(), verified.begin() + 4), (Bytes{0x02, 0x38, 0x00, 0x00}));
  EXPECT_TRUE(std::equal(image.begin() + 4, image.begin() + 56, verified.begin() + 4));
  const Bytes last = RequestsOf(*device, kProgram).back();
  EXPECT_EQ(AddressOf(last), 0u);
  EXPECT_EQ(DataOf(last, key), Bytes(image.begin(), image.begin() + 8));
  EXPECT_EQ(device->Commands().back(), kEnd);
  // What the chip holds in the end is the image itself, its first bytes included.
  const Bytes flash = device->CodeFlash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 120), image);

  // With the bit set nothing is guarded.
  bus().Reset();
  device = OpenUsb(kChip1151);
  ASSERT_EQ(Program(image), 1);
  EXPECT_EQ(DataOf(RequestsOf(*device, kVerify).front(), device->Key())[0], image[0]);
  EXPECT_EQ(AddressOf(RequestsOf(*device, kProgram).back()), 112u);
}

// Series 0x11/0x12 entered from the user program keep their configuration:
// a warning, no configuration write, and the run goes on.
TEST_F(IspFlashRun, BootFromTheUserProgramWarnsAndLeavesTheConfiguration) {
  auto device = OpenUsb(kChip1151);
  device->SetConfigItem(0x02, {0xDF, 0x00, 0xFF, 0x00});
  device->ClearLogs();
  ASSERT_EQ(Program(Pattern(64)), 1);
  EXPECT_EQ(ErrorTexts(), std::vector<std::u16string>{
                              u"Jump to BOOT from the user area,configuration bits cannot be modified!"});
  EXPECT_TRUE(RequestsOf(*device, kWriteConfig).empty());
}

// Series 0x10 type 0x42 keeps its configuration word in image bytes
// 0x15..0x17, names its bootloader version by its type and gets no
// configuration write and no empty program request.
TEST_F(IspFlashRun, Series10Type42CarriesItsWordInTheImage) {
  IspOptions extra{};
  extra.CfgSwitchE = 1;  // word 0x60FFF000 without read protection
  auto device = OpenUsb(kChip1042, {}, extra);
  device->ClearLogs();
  const Bytes image = Pattern(64);
  ASSERT_EQ(Program(image), 1);
  const Bytes flash = device->CodeFlash();
  EXPECT_EQ(Bytes(flash.begin() + 0x15, flash.begin() + 0x18), (Bytes{0xF0, 0xFF, 0x60}));
  EXPECT_EQ(flash[0x14], image[0x14]);
  EXPECT_EQ(flash[0x18], image[0x18]);
  EXPECT_TRUE(RequestsOf(*device, kWriteConfig).empty());
  EXPECT_EQ(RequestsOf(*device, kProgram).back().size(), kRequestHeader + kAddressAndFiller + 8);
  EXPECT_EQ(Messages().front().text, u"BTVER:B2.50");
}

// Over a serial port the families that can switch to a download rate ask for
// it; a chip that refuses keeps the port's rate and the run goes on.
TEST_F(IspFlashRun, DownloadBaudOverAPseudoTerminal) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "taken");
    Messages().clear();
    IspOptions extra{};
    extra.SerialDownloadBaud = 460800;
    extra.RunAfterEnd = 1;
    auto device = OpenSerial(kChip17, extra);
    if (refuse) device->SetFaults(Fault([](BootloaderFaults& f) { f.refuse_command = kSetBaud; }));
    const Bytes image = Pattern(300);
    ASSERT_EQ(Program(image), 1);
    const Bytes flash = device->CodeFlash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const std::vector<std::u16string> texts = Texts();
    const std::u16string said = refuse ? u"Dl_Baud refused, staying at 115200" : u"Succ to se t Dl_Baud";
    EXPECT_NE(std::find(texts.begin(), texts.end(), said), texts.end());
    EXPECT_EQ(device->BaudChanges(), refuse ? std::vector<uint32_t>{} : std::vector<uint32_t>{460800});
    EXPECT_EQ(device->EndValues(), Bytes{1});
    EXPECT_EQ(pty_->BadFrames(), 0u);
    ExpectCleanedUp();
  }
}

// A serial port that no device poll has opened is opened by the run.
TEST_F(IspFlashRun, ASerialPortLeftClosedIsOpenedByTheRun) {
  auto device = OpenSerial(kChip14, {}, /*open=*/false);
  const Bytes image = Pattern(64);
  ASSERT_EQ(Program(image), 1);
  const Bytes flash = device->CodeFlash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  ExpectCleanedUp();
}

}  // namespace
}  // namespace isp_test
