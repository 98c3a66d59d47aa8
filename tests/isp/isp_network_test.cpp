// The network interface through the library's C interface, each test on a
// copy of the library just loaded, against virtual network bootloaders on
// loopback: discovery, the connection each device opens back, the
// programming and verify-only runs, the data flash, and the faults of the
// devices and of the wire. Runs in a private network namespace
// (pelmar-netns-run); never outside one.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fresh_library.h"
#include "sim/virtual_bootloader/virtual_network.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/private_network_guard.h"

namespace {

using pelmar::sim::BootloaderFaults;
using pelmar::sim::HardwareAddress;
using pelmar::sim::NetDeviceFaults;
using pelmar::sim::VirtualBootloader;
using pelmar::sim::VirtualChip;
using pelmar::sim::VirtualNetwork;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kIdentify = 0xA1;
constexpr uint8_t kEraseCode = 0xA4;
constexpr uint8_t kProgramCode = 0xA5;
constexpr uint8_t kVerifyCode = 0xA6;
constexpr uint8_t kProgramData = 0xAA;
constexpr uint8_t kReadData = 0xAB;
constexpr uint8_t kDiscover = 0xB3;
constexpr uint8_t kAssign = 0xB4;
constexpr uint32_t kRunAfterEnd = 1;
constexpr auto kIdle = milliseconds(3000);

// The box's chip (series number 4, code 0x14) and one with 2 KB of data
// flash (series number 3, code 0x13, type 0x77).
const VirtualChip kBox = {0x14, 0x3F, 0x10000, 0};
const VirtualChip kDataChip = {0x13, 0x77, 0x20000, 0x800};

HardwareAddress Mac(uint8_t last) { return {0x02, 0x00, 0x5E, 0x10, 0x00, last}; }

struct Message {
  int32_t kind;
  std::u16string text;
};

std::mutex& MessagesLock() {
  static std::mutex lock;
  return lock;
}
std::vector<Message>& Received() {
  static std::vector<Message> messages;
  return messages;
}
std::vector<Message>& ReceivedNet() {
  static std::vector<Message> messages;
  return messages;
}
void Record(int32_t kind, const TrelviChar16* text) {
  std::lock_guard lock(MessagesLock());
  Received().push_back({kind, text});
}
void RecordNet(int32_t kind, const TrelviChar16* text) {
  std::lock_guard lock(MessagesLock());
  ReceivedNet().push_back({kind, text});
}

std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

bool Said(const std::string& text, int32_t kind) {
  const std::u16string wanted = U16(text);
  return std::any_of(Received().begin(), Received().end(),
                     [&](const Message& m) { return m.kind == kind && m.text == wanted; });
}

std::vector<std::u16string> Texts() {
  std::vector<std::u16string> texts;
  for (const Message& m : Received()) texts.push_back(m.text);
  return texts;
}

Bytes Pattern(std::size_t n, unsigned seed = 3) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + 11 * i + (i >> 9));
  return bytes;
}

// The commands of the frames a device received, in order.
Bytes Commands(const VirtualBootloader& device) { return device.Commands(); }

std::size_t CountOf(const Bytes& commands, uint8_t command) {
  return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

class IspNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    Received().clear();
    ReceivedNet().clear();
  }

  // Starts the network with the devices added so far; the descriptors the
  // test finds at its end must be these (every socket of the library closed).
  void Start() {
    std::string why;
    ASSERT_TRUE(net.Start(&why)) << why;
    descriptors = OpenDescriptors();
  }

  void Select(uint8_t series_number, uint8_t type, IspOptions extra = {}) {
    extra.InterfaceType = TRELVI_INTERFACE_NETWORK;
    extra.ChipSeries = series_number;
    extra.ChipType = type;
    extra.RunAfterEnd = kRunAfterEnd;
    extra.NetLocalAddress = htonl(INADDR_LOOPBACK);
    extra.Language = chinese ? 1 : 0;
    extra.MessageCallback = Record;
    extra.NetMessageCallback = RecordNet;
    ASSERT_EQ(lib.SetIspOption(&extra), 1);
  }

  int32_t Discover(uint32_t maximum = 10) {
    uint8_t series = 0;
    uint8_t type = 0;
    uint32_t zero = 7;
    return lib.EnumDevices(records, maximum, &series, &type, &zero);
  }

  int32_t Program(const Bytes& image, uint32_t index = 0) {
    return lib.FlashProgramB(index, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0);
  }

  // Every device done with its connection, none of them found the wire
  // malformed, and no socket of the library left open.
  void ExpectCleanEnd() {
    for (int i = 0; i < net.DeviceCount(); ++i) EXPECT_TRUE(net.WaitUntilIdle(i, kIdle)) << "device " << i;
    EXPECT_TRUE(net.ProtocolErrors().empty()) << net.ProtocolErrors().front();
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }

  VirtualNetwork net;
  FreshLibrary lib;
  IspDeviceEntry records[32]{};
  bool chinese = false;
  int descriptors = 0;
};

// ---- Discovery ----

TEST_F(IspNetwork, DiscoveryListsEveryDeviceAndProbesEachByItsOwnAddress) {
  for (uint8_t i = 1; i <= 3; ++i) {
    const int id = net.AddDevice(Mac(i), kBox);
    net.Device(id)->SetBootVersion({0x00, 0x02, 0x05, i});
  }
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto index = static_cast<std::size_t>(i);
    EXPECT_EQ(uint32_t{records[index].DeviceIndex}, static_cast<uint32_t>(i));
    EXPECT_TRUE(std::equal(std::begin(records[index].ModuleMac), std::end(records[index].ModuleMac),
                           Mac(static_cast<uint8_t>(i + 1)).begin()));
    EXPECT_EQ(records[index].BootVersion[3], i + 1);
    // Each device was asked for its mode and its connection by its own
    // address, once, and connected back to 127.0.0.1:10001.
    for (const auto& request : net.ManagementRequests(i)) {
      if (request.payload[0] != kDiscover) {
        EXPECT_EQ(request.header_address, net.AddressOf(i));
      }
    }
    EXPECT_EQ(net.Modes(i), Bytes{1});
    const auto backs = net.ConnectBacks(i);
    ASSERT_EQ(backs.size(), 1u);
    EXPECT_TRUE(backs[0].connected);
    EXPECT_EQ(backs[0].port, 10001);
    EXPECT_EQ(backs[0].address, (pelmar::sim::Ipv4Address{127, 0, 0, 1}));
    EXPECT_EQ(Commands(*net.Device(i)), (Bytes{kIdentify, 0xA7}));  // the probe sends no end frame
    EXPECT_FALSE(net.Settings(i).has_value());                     // nor an address
  }
  EXPECT_TRUE(net.UnclaimedRequests().empty());
  // The stored address is that of the last device found.
  IspOptions stored{};
  ASSERT_EQ(lib.GetIspOption(&stored), 1);
  EXPECT_TRUE(std::equal(std::begin(stored.NetModuleMac), std::end(stored.NetModuleMac), Mac(3).begin()));
  // A dot to the module callback for every turn of the loop, none to the other.
  ASSERT_FALSE(ReceivedNet().empty());
  for (const Message& m : ReceivedNet()) {
    EXPECT_EQ(m.kind, -1);
    EXPECT_EQ(m.text, u".");
  }
  EXPECT_TRUE(Received().empty());
  ExpectCleanEnd();
}

TEST_F(IspNetwork, DiscoveryStopsAtTheMaximumAndTheTableHoldsAtMost32) {
  for (uint8_t i = 1; i <= 3; ++i) net.AddDevice(Mac(i), kBox);
  Start();
  Select(4, 0x3F);
  EXPECT_EQ(Discover(2), 2);
  EXPECT_TRUE(net.ConnectBacks(2).empty());  // the third was neither listed nor probed
  // Only the low byte of the maximum counts: 0x100 is 0, and nothing is asked.
  net.ClearLogs();
  EXPECT_EQ(Discover(0x100), 0);
  EXPECT_TRUE(net.ManagementRequests(0).empty());
  EXPECT_EQ(lib.IspGetOptPrograss(0), 1000);  // the table was emptied
  ExpectCleanEnd();
}

TEST_F(IspNetwork, WithoutDevicesDiscoveryEndsAfterFiveEmptyReceives) {
  Start();
  Select(4, 0x3F);
  const auto start = Clock::now();
  EXPECT_EQ(Discover(), 0);
  EXPECT_LT(Clock::now() - start, milliseconds(2000));  // five receives of 2 x 10 ms, bounded generously
  EXPECT_EQ(ReceivedNet().size(), 5u);                   // one dot before each receive
  ExpectCleanEnd();
}

TEST_F(IspNetwork, AnswersOfAnotherSeriesOrWithAWrongMagicAreNotListed) {
  const int foreign = net.AddDevice(Mac(1), kBox);
  const int wrong_magic = net.AddDevice(Mac(2), kBox);
  net.AddDevice(Mac(3), kBox);
  NetDeviceFaults series;
  series.discovery_series = 0x15;
  net.SetFaults(foreign, series);
  NetDeviceFaults magic;
  magic.wrong_magic_udp = true;
  net.SetFaults(wrong_magic, magic);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  EXPECT_TRUE(std::equal(std::begin(records[0].ModuleMac), std::end(records[0].ModuleMac), Mac(3).begin()));
  EXPECT_TRUE(net.ConnectBacks(foreign).empty());
  EXPECT_TRUE(net.ConnectBacks(wrong_magic).empty());
  ExpectCleanEnd();
}

// A stop set from another thread ends the loop at its next turn; the devices
// found so far are still probed. A stop set before the discovery is cleared
// when it starts.
TEST_F(IspNetwork, TheStopFlagEndsDiscoveryAndTheDevicesFoundAreProbed) {
  for (uint8_t i = 1; i <= 3; ++i) net.AddDevice(Mac(i), kBox);
  Start();
  Select(4, 0x3F);
  lib.StopOp();
  ASSERT_EQ(Discover(), 3);

  // The stopper waits for the first device in the records, stops, and lets
  // the discovery go on only then, so its next turn sees the flag.
  static std::mutex lock;
  static std::condition_variable changed;
  static bool found = false;
  static bool stopped = false;
  static const IspDeviceEntry* first = nullptr;
  static FreshLibrary* library = nullptr;
  found = stopped = false;
  first = &records[0];
  library = &lib;
  records[0] = {};
  IspOptions options{};
  ASSERT_EQ(lib.GetIspOption(&options), 1);
  options.ChipSeries = 4;
  options.NetMessageCallback = [](int32_t, const TrelviChar16*) {
    std::unique_lock hold(lock);
    if (found || first->ModuleMac[5] == 0) return;
    found = true;
    changed.notify_all();
    changed.wait(hold, [] { return stopped; });
  };
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  std::thread stopper([] {
    std::unique_lock hold(lock);
    changed.wait(hold, [] { return found; });
    library->StopOp();
    stopped = true;
    changed.notify_all();
  });
  net.ClearLogs();
  const int32_t count = Discover();
  stopper.join();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(net.ConnectBacks(0).size(), 1u);
  EXPECT_TRUE(net.ConnectBacks(1).empty());
  ExpectCleanEnd();
}

// ---- Connection ----

TEST_F(IspNetwork, AConnectBackThatNeverComesFailsAfterFiveSeconds) {
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  NetDeviceFaults faults;
  faults.no_connect_back = true;
  net.SetFaults(id, faults);
  Received().clear();
  const auto start = Clock::now();
  EXPECT_EQ(Program(Pattern(600)), 0);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(4500));
  EXPECT_LT(took, milliseconds(15000));
  EXPECT_TRUE(Said("Wait isp dev timeout", 2));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Wait isp dev timeout"});
  EXPECT_TRUE(net.Device(id)->EndValues().empty());
  ExpectCleanEnd();
}

TEST_F(IspNetwork, ARefusedManagementRequestFailsTheConnection) {
  struct Case {
    const char* what;
    uint8_t code;
    bool ignore;
    const char* message;  // kind 2, or none
  };
  const Case cases[] = {
      {"address refused", kAssign, false, "Set isp mcu IP failure"},
      {"address unanswered", kAssign, true, "Set isp mcu IP failure"},
      {"mode refused", 0xB2, false, nullptr},
      {"connect-back refused", 0xB1, false, "Wait isp dev timeout"},
  };
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  IspOptions give_address{};
  give_address.NetSetMcuAddress = 1;
  give_address.NetMcuAddress = htonl(0x0A000007);
  Select(4, 0x3F, give_address);
  ASSERT_EQ(Discover(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetDeviceFaults faults;
    (c.ignore ? faults.ignore_request : faults.refuse_request) = c.code;
    net.SetFaults(id, faults);
    Received().clear();
    EXPECT_EQ(Program(Pattern(600)), 0);
    if (c.message != nullptr) {
      EXPECT_EQ(Texts().back(), U16(c.message));
      EXPECT_EQ(Received().back().kind, 2);
    }
    EXPECT_FALSE(Said("Erasing...", 2));
  }
  net.SetFaults(id, {});
  // Without faults the address goes first, and is reported.
  Received().clear();
  net.ClearLogs();
  EXPECT_EQ(Program(Pattern(600)), 1);
  EXPECT_TRUE(Said("Set isp mcu IP:10.0.0.7", 2));
  ASSERT_TRUE(net.Settings(id).has_value());
  EXPECT_EQ(net.Settings(id)->address, (pelmar::sim::Ipv4Address{10, 0, 0, 7}));
  ExpectCleanEnd();
}

// ---- The programming run ----

TEST_F(IspNetwork, ProgrammingRunWritesTheImageIn504ByteChunksAndEndsWithTheEndFrame) {
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  auto device = net.Device(id);
  device->ClearLogs();
  net.ClearLogs();
  Received().clear();
  const Bytes image = Pattern(3000);
  ASSERT_EQ(Program(image), 1);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  const Bytes flash = device->CodeFlash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(device->EndValues(), Bytes{kRunAfterEnd});
  // No configuration written, no empty closing request, no BTVER/UID lines.
  const Bytes commands = Commands(*device);
  EXPECT_EQ(commands.front(), kIdentify);
  EXPECT_EQ(CountOf(commands, 0xA8), 0u);
  EXPECT_EQ(CountOf(commands, kProgramCode), 6u);  // 5 x 504 + 480
  EXPECT_EQ(CountOf(commands, kVerifyCode), 6u);
  EXPECT_EQ(CountOf(commands, 0xA3), 2u);
  const std::vector<std::u16string> expected = {u"Erasing...", u" complete", u"Programing...",
                                                u" complete", u"Verifying...", u" complete"};
  EXPECT_EQ(Texts(), expected);
  // Every frame in one packet, numbered from 1 on; the progress stays 0.
  const auto packets = net.IspPackets(id);
  ASSERT_EQ(packets.size(), commands.size());
  for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].sequence, i + 1);
  EXPECT_EQ(packets[4].payload.size(), 3u + 5u + 504u);  // the first program request, after identify, items, key, erase
  EXPECT_EQ(lib.IspGetOptPrograss(0), 0);
  ExpectCleanEnd();
}

TEST_F(IspNetwork, VerifyOnlyComparesWithoutErasingAndAMismatchEndsWithTheEndFrame) {
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  const Bytes image = Pattern(1500);
  ASSERT_EQ(Program(image), 1);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  auto device = net.Device(id);
  device->ClearLogs();
  Received().clear();
  EXPECT_EQ(lib.FlashVerifyB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  EXPECT_EQ(CountOf(Commands(*device), kEraseCode), 0u);
  EXPECT_EQ(CountOf(Commands(*device), kProgramCode), 0u);
  EXPECT_EQ(CountOf(Commands(*device), kVerifyCode), 3u);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Verifying...", u" complete"}));

  device->ClearLogs();
  Received().clear();
  const Bytes other = Pattern(1500, 5);
  EXPECT_EQ(lib.FlashVerifyB(0, other.data(), static_cast<uint32_t>(other.size()), 1, 0, 0, 0), 0);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  EXPECT_TRUE(Said(" failure", 1));
  EXPECT_EQ(device->EndValues(), Bytes{kRunAfterEnd});
  // The verify-only flag went with the call: a programming run erases again.
  device->ClearLogs();
  EXPECT_EQ(Program(image), 1);
  EXPECT_EQ(CountOf(Commands(*device), kEraseCode), 1u);
  ExpectCleanEnd();
}

TEST_F(IspNetwork, RepliesInTwoPacketsOrInTwoPiecesAreJoinedAndFivePacketsAreTooMany) {
  struct Case {
    const char* what;
    unsigned split;
    bool two_writes;
    bool succeeds;
  };
  const Case cases[] = {
      {"every reply in two packets", 2, false, true},
      {"every packet in two writes", 0, true, true},
      {"the identify reply in five packets", 5, false, false},
  };
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  auto device = net.Device(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderFaults split;
    split.split_reply = c.split;
    if (c.split == 5) split.only_command = kIdentify;
    device->SetFaults(split);
    NetDeviceFaults writes;
    writes.packet_in_two_writes = c.two_writes;
    net.SetFaults(id, writes);
    Received().clear();
    EXPECT_EQ(Program(Pattern(1100)), c.succeeds ? 1 : 0);
    if (!c.succeeds) {
      EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Not indentify"});
    }
    ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  }
  ExpectCleanEnd();
}

TEST_F(IspNetwork, APacketWithAWrongHeaderIsRefusedAndTheRunEnds) {
  struct Case {
    const char* what;
    NetDeviceFaults faults;
  };
  NetDeviceFaults magic;
  magic.wrong_magic = true;
  NetDeviceFaults zero;
  zero.nonzero_zero_field = true;
  const Case cases[] = {{"magic 0xAA 0x55", magic}, {"byte 2 not zero", zero}};
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net.SetFaults(id, c.faults);
    net.Device(id)->ClearLogs();
    Received().clear();
    EXPECT_EQ(Program(Pattern(600)), 0);
    EXPECT_EQ(Texts(), std::vector<std::u16string>{u"Not indentify"});
    ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
    EXPECT_TRUE(net.Device(id)->EndValues().empty());  // identification failed: no end frame
  }
  ExpectCleanEnd();
}

TEST_F(IspNetwork, ADeviceThatVanishesMidRunFailsItAndNothingIsLeftOpen) {
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  NetDeviceFaults vanish;
  vanish.vanish_after_frames = 5;  // after the first program chunks
  net.SetFaults(id, vanish);
  Received().clear();
  EXPECT_EQ(Program(Pattern(3000)), 0);
  EXPECT_TRUE(Said(" failure", 1));
  EXPECT_TRUE(net.Gone(id));
  // It is gone from the network: its mode request goes unanswered, which
  // fails the next run without a message.
  Received().clear();
  EXPECT_EQ(Program(Pattern(3000)), 0);
  EXPECT_TRUE(Received().empty());
  ExpectCleanEnd();
}

TEST_F(IspNetwork, AnotherSeriesOnTheLineIsRefusedByName) {
  const int id = net.AddDevice(Mac(1), kBox);
  Start();
  Select(4, 0x3F);
  ASSERT_EQ(Discover(), 1);
  // The options now name series 5 (code 0x15); the device is a 0x14 chip.
  IspOptions options{};
  ASSERT_EQ(lib.GetIspOption(&options), 1);
  options.ChipSeries = 5;
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  Received().clear();
  EXPECT_EQ(Program(Pattern(600)), 0);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"MCU type not match(14,3F)."});
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  EXPECT_TRUE(net.Device(id)->EndValues().empty());
  ExpectCleanEnd();
}

// ---- Data flash and OTP over the network ----

class IspNetworkDataFlash : public IspNetwork {
 protected:
  void SetUp() override {
    IspNetwork::SetUp();
    if (IsSkipped()) return;
    id = net.AddDevice(Mac(1), kDataChip);
    Start();
    Select(3, 0x77);
    ASSERT_EQ(Discover(), 1);
    device = net.Device(id);
    device->ClearLogs();
    net.ClearLogs();
    Received().clear();
  }

  // The data-byte counts of the program requests and the counts of the read
  // requests the device received.
  std::vector<std::size_t> Sizes(uint8_t command) const {
    std::vector<std::size_t> sizes;
    for (const Bytes& r : device->Requests()) {
      if (r[0] != command) continue;
      sizes.push_back(command == kProgramData ? r.size() - 3 - 5 : static_cast<std::size_t>(r[7] | (r[8] << 8)));
    }
    return sizes;
  }

  int id = 0;
  std::shared_ptr<VirtualBootloader> device;
};

TEST_F(IspNetworkDataFlash, WriteErasesThenWritesIn504ByteChunksAndReadsBackIn506) {
  const Bytes data = Pattern(1200);
  uint32_t length = 1200;
  ASSERT_EQ(lib.WriteDataFlash(0, 0x100, &length, data.data(), 0), 1);
  EXPECT_EQ(length, 1200u);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  const Bytes flash = device->DataFlash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x100));
  EXPECT_EQ(device->DataErases(), (std::vector<pelmar::sim::DataErase>{{0x100, 2}}));
  EXPECT_EQ(Sizes(kProgramData), (std::vector<std::size_t>{504, 504, 192}));
  EXPECT_TRUE(device->EmptyDataWrites().empty());  // no closing write over the network
  EXPECT_EQ(device->EndValues(), Bytes{kRunAfterEnd});
  EXPECT_TRUE(Said("BTVER:02.50", 2));

  device->ClearLogs();
  Bytes back(1200, 0);
  length = 1200;
  ASSERT_EQ(lib.ReadDataFlash(0, 0x100, &length, back.data()), 1);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Sizes(kReadData), (std::vector<std::size_t>{506, 506, 188}));
  ExpectCleanEnd();
}

TEST_F(IspNetworkDataFlash, LengthsAreClippedAndRefusalsSendNothing) {
  // Clipped at the end of the 2 KB data flash.
  const Bytes data = Pattern(0x8000);
  uint32_t length = 0x8000;
  ASSERT_EQ(lib.WriteDataFlash(0, 0x100, &length, data.data(), 0), 1);
  EXPECT_EQ(length, 0x700u);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));

  struct Case {
    const char* what;
    uint32_t address;
    uint32_t length;
    bool null_data;
    uint32_t erase_only;
    const char* message;
    uint32_t length_after;
  };
  const Case cases[] = {
      {"start at the end", 0x800, 16, false, 0, "Invalid data flash address(0x800)@WriteDataFlash", 0},
      {"null data with the erase switch", 0, 16, true, 1, nullptr, 16},
      {"bad index", 0, 16, false, 0, "Invalid device index", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net.ClearLogs();
    Received().clear();
    uint32_t n = c.length;
    const uint32_t index = c.message != nullptr && std::string(c.message) == "Invalid device index" ? 1 : 0;
    EXPECT_EQ(lib.WriteDataFlash(index, c.address, &n, c.null_data ? nullptr : data.data(), c.erase_only), 0);
    EXPECT_EQ(n, c.length_after);
    if (c.message != nullptr) {
      EXPECT_TRUE(Said(c.message, 1));
    } else {
      EXPECT_TRUE(Received().empty());
    }
    EXPECT_TRUE(net.ManagementRequests(id).empty());
  }
  // A read refused at the device: the network's own text in Chinese, and the end frame.
  chinese = true;
  IspOptions options{};
  ASSERT_EQ(lib.GetIspOption(&options), 1);
  options.ChipSeries = 3;
  options.Language = 1;
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  BootloaderFaults refuse;
  refuse.refuse_command = kReadData;
  device->SetFaults(refuse);
  device->ClearLogs();
  Received().clear();
  Bytes back(64, 0xCC);
  length = 64;
  EXPECT_EQ(lib.ReadDataFlash(0, 0, &length, back.data()), 0);
  EXPECT_EQ(Received().back().text, u"读Dataflash失败");
  EXPECT_EQ(back, Bytes(64, 0xCC));
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  EXPECT_EQ(device->EndValues(), Bytes{kRunAfterEnd});
  ExpectCleanEnd();
}

TEST_F(IspNetworkDataFlash, OtpHasNoNetworkFormAndSendsNothing) {
  std::array<uint8_t, 32> block{};
  EXPECT_EQ(lib.ReadOTP(0, 1, block.data()), 0);
  EXPECT_EQ(lib.WriteOTP(0, 1, block.data()), 0);
  EXPECT_TRUE(net.ManagementRequests(id).empty());
  EXPECT_TRUE(device->Requests().empty());
  ExpectCleanEnd();
}

// A transfer longer than 63 KB is refused before anything goes out, on a chip
// whose data flash is larger than that.
TEST_F(IspNetwork, ANetworkTransferAbove64512BytesIsRefused) {
  const int id = net.AddDevice(Mac(1), VirtualChip{0x16, 0x83, 0x70000, 0x88000});
  Start();
  Select(6, 0x83);
  ASSERT_EQ(Discover(), 1);
  net.ClearLogs();
  Received().clear();
  const Bytes data = Pattern(64513);
  uint32_t length = 64513;
  EXPECT_EQ(lib.WriteDataFlash(0, 0, &length, data.data(), 0), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(Said("Invalid data flash length(64513)@WriteDataFlash", 1));
  Bytes back(64513);
  length = 64513;
  EXPECT_EQ(lib.ReadDataFlash(0, 0, &length, back.data()), 0);
  EXPECT_TRUE(Said("Invalid data flash length(64513)@ReadDataFlash", 1));
  EXPECT_TRUE(net.ManagementRequests(id).empty());
  // 64512 bytes go.
  length = 64512;
  EXPECT_EQ(lib.WriteDataFlash(0, 0x1000, &length, data.data(), 0), 1);
  ASSERT_TRUE(net.WaitUntilIdle(id, kIdle));
  const Bytes flash = net.Device(id)->DataFlash();
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64512, flash.begin() + 0x1000));
  ExpectCleanEnd();
}

}  // namespace
