// One table of injected faults, each row run against the real host code
// (the dialog's handlers, the upgrade worker, libtrelviisp's C interface)
// with one knob of a simulator turned. Every row checks the same four
// things: the result, the message the user sees, that the call came back
// within its time bound, and that nothing was lost (the box's store and the
// user's script survive, a flash is either programmed and verified or the
// run says it failed, and the same device works again once the fault is
// gone). The program runs in a private network namespace (the network rows
// need one); the other rows use no socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "boxlink/box_session.h"
#include "boxlink/box_settings.h"
#include "host/dialog_logic.h"
#include "isp/os/serial_discovery.h"
#include "isp/os/usb_layer.h"
#include "platform/byte_order.h"
#include "scripts/script_store.h"
#include "sim/firmware_pack/firmware_pack.h"
#include "sim/virtual_bootloader/pty_bootloader.h"
#include "sim/virtual_bootloader/virtual_network.h"
#include "sim/virtual_bootloader/virtual_usb_bus.h"
#include "sim/virtual_box/simulated_box.h"
#include "sim/virtual_network_module/virtual_module_network.h"
#include "tests/host/fake_view.h"
#include "tests/isp/fresh_library.h"
#include "tests/support/private_network_guard.h"
#include "tests/upgrade/firmware_test_support.h"
#include "upgrade/bootloader_access.h"
#include "upgrade/firmware_upgrade.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT: control ids read better unqualified
using sim::BootloaderFaults;
using sim::ModuleFaults;
using sim::NetDeviceFaults;
using sim::VirtualBootloader;
using sim::VirtualChip;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What one row ends with.
struct Outcome {
  std::string result;   // what the call or the device state says, in words
  std::string message;  // what the user was shown last ("" when nothing; the library's: LibraryVerdict)
  std::string lost;     // what was lost or left broken ("" when nothing)
  milliseconds took{0}; // how long the faulted call took
  std::string log;      // everything the library said, for a failing row
};

// Times `call` into `out.took`.
template <typename Call>
auto Timed(Outcome& out, Call call) {
  const auto start = Clock::now();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    out.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  } else {
    auto result = call();
    out.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return result;
  }
}

enum class Area { kBox, kUsb, kSerial, kUpgrade, kNetwork, kModule };

struct FaultRow {
  const char* name;
  Area area;
  std::function<void(FaultRow const&, Outcome&)> run;  // set by the area's runner below
  std::string result;
  std::string message;
  milliseconds bound;
};

// ---- Messages from the library -------------------------------------------

struct LibraryMessage {
  int32_t kind;
  std::string text;  // the library's English texts are ASCII
};
std::mutex& MessageLock() {
  static std::mutex lock;
  return lock;
}
std::vector<LibraryMessage>& LibraryMessages() {
  static std::vector<LibraryMessage> messages;
  return messages;
}
void RecordMessage(int32_t kind, const TrelviChar16* text) {
  const std::u16string wide(text);
  std::lock_guard lock(MessageLock());
  LibraryMessages().push_back({kind, std::string(wide.begin(), wide.end())});
}
bool LibrarySaid(const std::string& text) {
  std::lock_guard lock(MessageLock());
  return std::any_of(LibraryMessages().begin(), LibraryMessages().end(),
                     [&](const LibraryMessage& m) { return m.text == text; });
}
std::string AllLibraryMessages() {
  std::lock_guard lock(MessageLock());
  std::string all;
  for (const LibraryMessage& m : LibraryMessages()) all += m.text + "|";
  return all;
}
// What the user reads of a run: its error messages from the first on,
// joined by " / ", or its last line when it said no error.
std::string LibraryVerdict() {
  std::lock_guard lock(MessageLock());
  const auto& said = LibraryMessages();
  const auto first_error =
      std::find_if(said.begin(), said.end(), [](const LibraryMessage& m) { return m.kind == TRELVI_MESSAGE_ERROR; });
  if (first_error == said.end()) return said.empty() ? "" : said.back().text;
  std::string verdict;
  for (auto m = first_error; m != said.end(); ++m) {
    if (m->kind == TRELVI_MESSAGE_ERROR) verdict += (verdict.empty() ? "" : " / ") + m->text;
  }
  return verdict;
}
void ClearLibraryMessages() {
  std::lock_guard lock(MessageLock());
  LibraryMessages().clear();
}

Bytes Pattern(std::size_t n, unsigned seed = 5) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 13 * i + (i >> 8));
  return bytes;
}

bool FlashHolds(const VirtualBootloader& device, const Bytes& image) {
  const Bytes flash = device.CodeFlash();
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

void Note(std::string& lost, const std::string& what) { lost += (lost.empty() ? "" : "; ") + what; }

// A finished flash run: 1 only with the image on the chip and its verify
// reported (0 is the run's report of its failure).
void CheckFlashRun(int32_t result, const VirtualBootloader& device, const Bytes& image, std::string& lost) {
  if (result == 1) {
    if (!FlashHolds(device, image)) Note(lost, "reported programmed, but the flash differs");
    if (!LibrarySaid("Verifying...")) Note(lost, "no verify");
  }
}

// ---- The box ---------------------------------------------------------------

constexpr const char* kStoredScript = "press(4)\ndelay(10,20)\n";
// Long enough for several 128-byte chunks.
std::string LongScript() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "press(" + std::to_string(4 + i % 20) + ")\ndelay(5,9)\n";
  return text;
}

// The box silent once it has received `reports` more reports.
void SilentAfter(sim::VirtualBox& box, std::uint64_t reports) {
  const std::uint64_t at = box.ReceivedCount() + reports;
  box.SetReceiveHook([&box, at](std::span<const std::uint8_t>) {
    if (box.ReceivedCount() >= at) box.faults().silent = true;
  });
}

// Script data reports carry this command code.
constexpr std::uint8_t kStoreDataCode = 0x0A;

class BoxRun {
 public:
  BoxRun() {
    ResetBoxLink();
    ResetScriptStore();
    sim_ = sim::MakeSimulatedBox();
    SetHidBackend(sim_.backend);
    logic_.OnInitDialog();
  }
  ~BoxRun() {
    box().SetReceiveHook(nullptr);
    ResetBoxLink();
    ResetScriptStore();
  }
  sim::VirtualBox& box() { return *sim_.box; }
  FakeView& view() { return view_; }
  DialogLogic& logic() { return logic_; }

  // Connected, group 1 holding a script, the editor holding the user's
  // script, saved to a file.
  void Prepare(const std::string& editor) {
    logic_.OnCommand(kIdConnect);
    view_.SetText(kIdEditor, kStoredScript);
    view_.SetSelection(kIdGroup, 0);
    logic_.OnCommand(kIdDownload);
    view_.SetText(kIdEditor, editor);
    view_.SetSelection(kIdGroup, 1);
    view_.save_choice = (folder_ / "before.zandor").string();
    logic_.OnCommand(kIdSaveFile);
    store_before_ = Snapshot();
    adaptation_before_ = box().AdaptationBlock();
    editor_before_ = editor;
    view_.messages.clear();
  }

  std::string LastMessage() const { return view_.messages.empty() ? "" : view_.messages.back().text; }

  // The store consistent with its directory, the groups stored before
  // unchanged, the adaptation block as it was unless `adaptation_written`,
  // the editor's script unchanged and saved again byte for byte.
  std::string Lost(bool adaptation_written = false) {
    std::string lost;
    const sim::BoxStore& store = box().Store();
    const std::uint32_t used = store.Used();
    if (used > store.Rom()) Note(lost, "used pointer beyond the store");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (int g = 1; g <= sim::BoxStore::kGroupCount; ++g) {
      const auto entry = store.Entry(g);
      if (get_u32le(entry, sim::BoxStore::kInUseAt) == 0) continue;
      const std::uint32_t start = get_u32le(entry, sim::BoxStore::kStartAddrAt);
      const std::uint32_t length = get_u32le(entry, sim::BoxStore::kLengthAt);
      if (start + length > used) Note(lost, "group " + std::to_string(g) + " lies past the used pointer");
      for (const auto& [s, l] : ranges) {
        if (start < s + l && s < start + length) Note(lost, "group " + std::to_string(g) + " overlaps another");
      }
      ranges.emplace_back(start, length);
    }
    const StoreSnapshot after = Snapshot();
    for (std::size_t g = 0; g < store_before_.entries.size(); ++g) {
      if (!store_before_.in_use[g]) continue;
      if (after.entries[g] != store_before_.entries[g] || after.scripts[g] != store_before_.scripts[g]) {
        Note(lost, "group " + std::to_string(g + 1) + " changed");
      }
    }
    if (!adaptation_written && box().AdaptationBlock() != adaptation_before_) Note(lost, "adaptation block changed");
    if (view_.Text(kIdEditor) != editor_before_) Note(lost, "the editor lost the user's script");
    view_.save_choice = (folder_ / "after.zandor").string();
    logic_.OnCommand(kIdSaveFile);
    if (ReadBytes(folder_ / "after.zandor") != ReadBytes(folder_ / "before.zandor")) {
      Note(lost, "the script file differs");
    }
    return lost;
  }

  bool GroupStored(int group) { return get_u32le(box().Store().Entry(group), sim::BoxStore::kInUseAt) != 0; }

 private:
  struct StoreSnapshot {
    std::vector<bool> in_use;
    std::vector<Bytes> entries;
    std::vector<Bytes> scripts;
  };
  StoreSnapshot Snapshot() {
    StoreSnapshot s;
    const sim::BoxStore& store = box().Store();
    for (int g = 1; g <= sim::BoxStore::kGroupCount; ++g) {
      const auto entry = store.Entry(g);
      s.in_use.push_back(get_u32le(entry, sim::BoxStore::kInUseAt) != 0);
      s.entries.emplace_back(entry.begin(), entry.end());
      const std::uint32_t start = get_u32le(entry, sim::BoxStore::kStartAddrAt);
      const std::uint32_t length = get_u32le(entry, sim::BoxStore::kLengthAt);
      const auto data = store.Data();
      const std::uint32_t end = std::min<std::uint32_t>(start + length, static_cast<std::uint32_t>(data.size()));
      s.scripts.emplace_back(data.begin() + std::min<std::uint32_t>(start, end), data.begin() + end);
    }
    return s;
  }

  TempFolder folder_;
  sim::SimulatedBox sim_;
  FakeView view_;
  DialogLogic logic_{view_, ""};
  StoreSnapshot store_before_;
  sim::BoxReport adaptation_before_{};
  std::string editor_before_;
};

// The box operations of the rows, each with its fault.
enum class BoxOp { kDownload, kReadOut, kConnectLogo, kPictureButton, kForceAdaptation };

std::function<void(const FaultRow&, Outcome&)> OnBox(BoxOp op, std::function<void(sim::VirtualBox&)> fault) {
  return [op, fault](const FaultRow&, Outcome& out) {
    BoxRun run;
    run.Prepare(LongScript());
    fault(run.box());
    switch (op) {
      case BoxOp::kDownload:
        Timed(out, [&] { run.logic().OnCommand(kIdDownload); });
        out.result = run.GroupStored(2) ? "stored" : "not stored";
        break;
      case BoxOp::kReadOut:
        Timed(out, [&] { run.logic().OnCommand(kIdReadStore); });
        out.result = run.view().Text(kIdEditor) == LongScript() ? "editor kept" : "editor replaced";
        break;
      case BoxOp::kConnectLogo:
        Timed(out, [&] { run.logic().OnCommand(kIdConnect); });
        out.result = run.logic().connected() == 1 ? "connected" : "not connected";
        break;
      case BoxOp::kPictureButton:
        Timed(out, [&] { run.logic().OnCommand(kIdLcdPicture); });
        out.result = std::to_string(run.box().PicturesShown() - 1) + " more pictures shown";
        break;
      case BoxOp::kForceAdaptation:
        run.view().SetText(kIdAdaptValue, "7");
        Timed(out, [&] { run.logic().OnCommand(kIdForceAdapt); });
        out.result = run.box().AdaptationWrites() == 0 ? "block kept" : "block written";
        break;
    }
    out.message = run.LastMessage();
    run.box().SetReceiveHook(nullptr);
    out.lost = run.Lost(op == BoxOp::kForceAdaptation && out.result == "block written");
  };
}

auto Silent() {
  return [](sim::VirtualBox& box) { box.faults().silent = true; };
}
auto SilentAfterReports(std::uint64_t reports) {
  return [reports](sim::VirtualBox& box) { SilentAfter(box, reports); };
}
// Silent, or unplugged, from the `nth` script data report on.
auto AtDataReport(int nth, bool unplug) {
  return [nth, unplug](sim::VirtualBox& box) {
    auto seen = std::make_shared<int>(0);
    box.SetReceiveHook([&box, nth, unplug, seen](std::span<const std::uint8_t> r) {
      if (r.size() > 2 && r[2] == kStoreDataCode && ++*seen >= nth) {
        (unplug ? box.faults().unplugged : box.faults().silent) = true;
      }
    });
  };
}

// ---- Bootloaders over USB and serial ---------------------------------------

const VirtualChip kBoxChip = {0x14, 0x3F, 0x10000, 0};
constexpr std::uint8_t kBoxSeriesNumber = 4;
constexpr std::uint8_t kBoxType = 0x3F;
constexpr std::size_t kImageBytes = 3000;

// A chip of the table: the caller's series number and type, and the device.
struct TableChip {
  std::uint8_t series_number;
  std::uint8_t type;
  VirtualChip device;
};
const TableChip kBoxTableChip = {kBoxSeriesNumber, kBoxType, kBoxChip};
// A family whose bootloader says when it must be powered again.
const TableChip kRepowerChip = {3, 0x79, {0x13, 0x79, 0x3E800, 0x800}};

IspOptions IspSelect(std::uint32_t interface_type, const TableChip& chip = kBoxTableChip) {
  IspOptions options{};
  options.InterfaceType = interface_type;
  options.ChipSeries = chip.series_number;
  options.ChipType = chip.type;
  options.RunAfterEnd = 1;
  options.Language = 0;
  options.MessageCallback = RecordMessage;
  options.NetMessageCallback = RecordMessage;
  // No write protection left behind, so that the same chip takes the next run.
  std::fill(std::begin(options.WriteProtect), std::end(options.WriteProtect), std::uint8_t{0xFF});
  return options;
}

int32_t Enumerate(FreshLibrary& lib, IspDeviceEntry* records) {
  std::uint8_t series = 0, type = 0;
  std::uint32_t zero = 0;
  return lib.EnumDevices(records, 10, &series, &type, &zero);
}

int32_t Program(FreshLibrary& lib, const Bytes& image) {
  return lib.FlashProgramB(0, image.data(), static_cast<std::uint32_t>(image.size()), 1, 0, 0, 0);
}

// Finds the device, turns the knob, programs; then, the knob back, the
// same device takes the image (after a power cycle).
std::function<void(const FaultRow&, Outcome&)> OnBootloader(Area area, BootloaderFaults faults,
                                                            const TableChip& chip = kBoxTableChip) {
  return [area, faults, chip](const FaultRow&, Outcome& out) {
    FreshLibrary lib;
    IspDeviceEntry records[32]{};
    auto& bus = sim::VirtualUsbBus::Instance();
    bus.Reset();
    std::shared_ptr<VirtualBootloader> device;
    std::unique_ptr<sim::PtyBootloader> pty;
    int usb_id = 0;
    if (area == Area::kSerial) {
      device = std::make_shared<VirtualBootloader>(chip.device);
      pty = std::make_unique<sim::PtyBootloader>(device);
      ASSERT_TRUE(pty->Ok());
      setenv(trelvi::os::kSerialPortsVariable, pty->Path().c_str(), 1);
    } else {
      usb_id = bus.Plug(sim::VirtualUsbDeviceConfig{chip.device});
      device = bus.Device(usb_id);
    }
    const IspOptions options =
        IspSelect(area == Area::kSerial ? TRELVI_INTERFACE_SERIAL : TRELVI_INTERFACE_USB, chip);
    ASSERT_EQ(lib.SetIspOption(&options), 1);
    ASSERT_EQ(Enumerate(lib, records), 1);
    ClearLibraryMessages();
    device->SetFaults(faults);
    const Bytes image = Pattern(kImageBytes);
    const int32_t result = Timed(out, [&] { return Program(lib, image); });
    out.result = std::to_string(result);
    out.message = LibraryVerdict();
    // The port's name stands as <port>: names differ from run to run.
    const std::string port = pty ? pty->Path() : bus.NameOf(usb_id);
    if (const std::size_t at = out.message.find(port); !port.empty() && at != std::string::npos) {
      out.message.replace(at, port.size(), "<port>");
    }
    CheckFlashRun(result, *device, image, out.lost);

    // The same device, powered again and found again, takes an image.
    out.log = AllLibraryMessages();
    device->SetFaults({});
    device->Repower();
    ClearLibraryMessages();
    const Bytes again = Pattern(kImageBytes, 9);
    if (Enumerate(lib, records) != 1 || Program(lib, again) != 1 || !FlashHolds(*device, again)) {
      Note(out.lost, "the device stays unusable");
    }
    unsetenv(trelvi::os::kSerialPortsVariable);
    bus.Reset();
  };
}

BootloaderFaults Refuse(std::uint8_t command) {
  BootloaderFaults f;
  f.refuse_command = command;
  return f;
}
BootloaderFaults Only(std::uint8_t command, std::function<void(BootloaderFaults&)> set) {
  BootloaderFaults f;
  f.only_command = command;
  set(f);
  return f;
}

// ---- The upgrade through the dialog ----------------------------------------

// An upgrade that flashes ends well within this, sanitizers included.
constexpr milliseconds kSlowUpgrade{20000};

constexpr ::sim::FirmwareKeyBytes kFirmwareKey{0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F,
                                               0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

// How long an upgrade row watches a worker that keeps waiting for a
// bootloader before it presses Cancel.
constexpr milliseconds kUpgradeWatch{1500};
// A cancel ends the wait within a few polls.
constexpr milliseconds kCancelBound{2000};

// The upgrade button with the box's bootloader on the bus and the knob
// turned: it ends with its message, or keeps waiting (the bootloader does
// not answer its enumeration) until Cancel ends the wait. Either way the
// progress window goes and the button comes back, and once the chip is
// powered again without the fault a second upgrade flashes it.
std::function<void(const FaultRow&, Outcome&)> OnUpgrade(BootloaderFaults faults, milliseconds watch = kSlowUpgrade) {
  return [faults, watch](const FaultRow&, Outcome& out) {
    auto& bus = sim::VirtualUsbBus::Instance();
    bus.Reset();
    SetBootloaderAccessCheck([] { return std::string(); });
    TempFolder folder;
    const Bytes plain = Pattern(6000, 3);
    WriteBytes(folder / "box.A", *::sim::PackFirmware(plain, kFirmwareKey));
    const auto device = bus.Device(bus.Plug(sim::VirtualUsbDeviceConfig{kBoxChip}));
    device->SetFaults(faults);
    FakeView view;
    {
      DialogLogic logic(view, "");
      logic.SetFirmwareDirectory(folder.path());
      const auto result_shown = [&](std::size_t count) { return view.messages.size() >= count; };
      const bool ended = Timed(out, [&] {
        logic.OnCommand(kIdUpgrade);
        return view.RunGuiUntil([&] { return result_shown(2); }, watch);
      });
      if (ended) {
        out.result = FlashHolds(*device, plain) ? "flashed" : "not flashed";
        out.message = view.messages.back().text;
        if (out.message == kUpgradeSucceededText && !FlashHolds(*device, plain)) {
          Note(out.lost, "success said over a wrong flash");
        }
      } else {
        out.result = "waiting";
        out.message = view.progress ? view.progress->text : "(no progress window)";
        view.on_cancel();
      }
      if (!view.RunGuiUntil([&] { return !view.progress.has_value(); }, kCancelBound)) {
        Note(out.lost, "the progress window stays");
      }
      view.RunQueuedGuiCalls();
      if (!view.IsEnabled(kIdUpgrade)) Note(out.lost, "the button stays off");

      device->SetFaults({});
      device->Repower();
      const std::size_t shown = view.messages.size();
      logic.OnCommand(kIdUpgrade);
      if (!view.RunGuiUntil([&] { return result_shown(shown + 2); }, kSlowUpgrade) ||
          view.messages.back().text != kUpgradeSucceededText || !FlashHolds(*device, plain)) {
        Note(out.lost, "the box cannot be upgraded afterwards");
      }
    }
    SetBootloaderAccessCheck([] { return DeniedBootloaderNode(); });
    bus.Reset();
  };
}

// ---- The network ------------------------------------------------------------

sim::HardwareAddress Mac(std::uint8_t last) { return {0x02, 0x00, 0x5E, 0x10, 0x00, last}; }
constexpr auto kDeviceIdle = milliseconds(3000);

// Starts the devices added so far and selects the box's chip over the
// network, the host on loopback.
void StartNetwork(sim::VirtualNetwork& net, FreshLibrary& lib) {
  std::string why;
  ASSERT_TRUE(net.Start(&why)) << why;
  IspOptions options = IspSelect(TRELVI_INTERFACE_NETWORK);
  options.NetLocalAddress = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(lib.SetIspOption(&options), 1);
}

// One device found by discovery, the knobs turned, a programming run; then,
// the knobs back, the same device takes the image.
std::function<void(const FaultRow&, Outcome&)> OnNetwork(NetDeviceFaults net_faults, BootloaderFaults faults = {}) {
  return [net_faults, faults](const FaultRow&, Outcome& out) {
    sim::VirtualNetwork net;
    const int id = net.AddDevice(Mac(1), kBoxChip);
    FreshLibrary lib;
    StartNetwork(net, lib);
    if (::testing::Test::HasFatalFailure()) return;
    IspDeviceEntry records[32]{};
    ASSERT_EQ(Enumerate(lib, records), 1);
    ClearLibraryMessages();
    net.SetFaults(id, net_faults);
    net.Device(id)->SetFaults(faults);
    const Bytes image = Pattern(kImageBytes);
    const int32_t result = Timed(out, [&] { return Program(lib, image); });
    out.result = std::to_string(result);
    out.message = LibraryVerdict();
    CheckFlashRun(result, *net.Device(id), image, out.lost);
    if (!net.WaitUntilIdle(id, kDeviceIdle)) Note(out.lost, "the device's connection stays open");

    out.log = AllLibraryMessages();
    net.SetFaults(id, {});
    net.Device(id)->SetFaults({});
    ClearLibraryMessages();
    const Bytes again = Pattern(kImageBytes, 9);
    if (Program(lib, again) != 1 || !FlashHolds(*net.Device(id), again)) Note(out.lost, "the device stays unusable");
    net.WaitUntilIdle(id, kDeviceIdle);
    for (const std::string& error : net.ProtocolErrors()) Note(out.lost, "protocol error: " + error);
  };
}

// Discovery alone: how many devices it lists.
std::function<void(const FaultRow&, Outcome&)> OnDiscovery(NetDeviceFaults faults) {
  return [faults](const FaultRow&, Outcome& out) {
    sim::VirtualNetwork net;
    const int good = net.AddDevice(Mac(1), kBoxChip);
    const int bad = net.AddDevice(Mac(2), kBoxChip);
    net.SetFaults(bad, faults);
    FreshLibrary lib;
    StartNetwork(net, lib);
    if (::testing::Test::HasFatalFailure()) return;
    IspDeviceEntry records[32]{};
    ClearLibraryMessages();
    const int32_t found = Timed(out, [&] { return Enumerate(lib, records); });
    out.result = std::to_string(found) + " found";
    out.message = LibraryVerdict();
    if (found >= 1 && !std::equal(std::begin(records[0].ModuleMac), std::end(records[0].ModuleMac),
                                  net.AddressOf(good).begin())) {
      Note(out.lost, "the answering device is not the one listed");
    }
    net.WaitUntilIdle(good, kDeviceIdle);
  };
}

// ---- Network modules -------------------------------------------------------

constexpr const char* kLocal = "127.0.0.1";
constexpr std::uint32_t kLocalPort = 50111;
constexpr std::uint32_t kModulesPort = 50112;
constexpr sim::ModuleAddress kModule = {0x00, 0x0E, 0xC6, 0x00, 0x00, 0x21};
constexpr sim::ModuleAddress kSecond = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};

sim::ModuleBlock Filled(std::uint8_t first) {
  sim::ModuleBlock b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

enum class ModuleOp { kRead, kWrite };

// Reads or writes one module's block with the knob turned: the caller's
// block and the module's stay as they were unless the call says it wrote.
std::function<void(const FaultRow&, Outcome&)> OnModule(ModuleOp op, ModuleFaults faults) {
  return [op, faults](const FaultRow&, Outcome& out) {
    sim::VirtualModuleNetwork modules(static_cast<std::uint16_t>(kModulesPort));
    sim::VirtualModuleConfig config;
    config.address = kModule;
    config.block = Filled(0x10);
    modules.AddModule(config);
    std::string why;
    ASSERT_TRUE(modules.Start(&why)) << why;
    modules.SetFaults(0, faults);
    ModuleConfigBlock block{};
    const sim::ModuleBlock caller = Filled(0x80);
    std::copy(caller.begin(), caller.end(), block.Bytes);
    ClearLibraryMessages();
    const int32_t result = Timed(out, [&] {
      return op == ModuleOp::kRead
            ? Trelvi_GetQN7306NetInfo(kLocal, kLocalPort, kSecond.data(), kModule.data(), kModulesPort, &block)
                 : Trelvi_SetQN7306NetInfo(kLocal, kLocalPort, kSecond.data(), kModule.data(), kModulesPort, &block);
    });
    out.result = std::to_string(result);
    out.message = LibraryVerdict();
    if (!std::equal(caller.begin(), caller.end(), block.Bytes)) Note(out.lost, "the caller's block changed");
    if (result != 0 && modules.Block(0) != Filled(0x10)) Note(out.lost, "the module took part of a failed write");
    for (const std::string& error : modules.ProtocolErrors()) Note(out.lost, "protocol error: " + error);
  };
}

// ---- The table --------------------------------------------------------------

constexpr std::uint8_t kIdentify = sim::kCmdIdentify;
constexpr std::uint8_t kEnd = sim::kCmdEnd;
constexpr std::uint8_t kKeyExchange = sim::kCmdKeyExchange;
constexpr std::uint8_t kErase = sim::kCmdEraseCode;
constexpr std::uint8_t kProgramCode = sim::kCmdProgramCode;
constexpr std::uint8_t kVerify = sim::kCmdVerifyCode;
constexpr std::uint8_t kReadConfig = sim::kCmdReadConfig;

// A box exchange waits kAnswerWait; a row's bound leaves room for a loaded
// machine and the sanitizers.
constexpr milliseconds kBoxBound = 3 * kAnswerWait;
constexpr milliseconds kIspBound{8000};
constexpr milliseconds kSlowBound{15000};
constexpr std::uint32_t kEraseWait = 30000;

const std::string kDownloadFailed(DownloadResultMessage(kDownloadNoAnswer));
const std::string kReadOutFailed = "盒子没有应答，无法读取板载信息";
const std::string kConnectFailed = "盒子没有应答，请重新插拔盒子后再连接";

BootloaderFaults Set(std::function<void(BootloaderFaults&)> set) {
  BootloaderFaults f;
  set(f);
  return f;
}
NetDeviceFaults SetNet(std::function<void(NetDeviceFaults&)> set) {
  NetDeviceFaults f;
  set(f);
  return f;
}
ModuleFaults SetModule(std::function<void(ModuleFaults&)> set) {
  ModuleFaults f;
  set(f);
  return f;
}

std::vector<FaultRow> Rows() {
  return {
      // The box.
      {"box answers: download", Area::kBox, OnBox(BoxOp::kDownload, [](sim::VirtualBox&) {}), "stored",
       "脱机脚本烧录成功！", kBoxBound},
      {"box silent: download", Area::kBox, OnBox(BoxOp::kDownload, Silent()), "not stored", kDownloadFailed,
       kBoxBound},
      {"box silent mid-download", Area::kBox, OnBox(BoxOp::kDownload, AtDataReport(3, false)), "not stored",
       kDownloadFailed, kBoxBound},
      {"box unplugged mid-download", Area::kBox, OnBox(BoxOp::kDownload, AtDataReport(2, true)), "not stored",
       kDownloadFailed, kBoxBound},
      {"box takes short writes: download", Area::kBox,
       OnBox(BoxOp::kDownload, [](sim::VirtualBox& b) { b.faults().short_write = true; }), "not stored",
       kDownloadFailed, kBoxBound},
      {"box silent: read-out", Area::kBox, OnBox(BoxOp::kReadOut, Silent()), "editor kept", kReadOutFailed,
       kBoxBound},
      {"box silent mid-read-out", Area::kBox, OnBox(BoxOp::kReadOut, SilentAfterReports(3)), "editor kept",
       kReadOutFailed, kBoxBound},
      {"box takes short writes: read-out", Area::kBox,
       OnBox(BoxOp::kReadOut, [](sim::VirtualBox& b) { b.faults().short_write = true; }), "editor kept",
       kReadOutFailed, kBoxBound},
      {"box silent: logo after connect", Area::kBox, OnBox(BoxOp::kConnectLogo, Silent()), "not connected",
       kConnectFailed, kBoxBound},
      {"box silent mid-logo: connect", Area::kBox, OnBox(BoxOp::kConnectLogo, SilentAfterReports(5)),
       "not connected", kConnectFailed, kBoxBound},
      {"box silent mid-logo: picture button", Area::kBox, OnBox(BoxOp::kPictureButton, SilentAfterReports(5)),
       "0 more pictures shown", std::string(kPictureNoAnswer), kBoxBound},
      {"box silent: adaptation", Area::kBox, OnBox(BoxOp::kForceAdaptation, Silent()), "block kept",
       std::string(kForceAdaptationNoAnswer), kBoxBound},
      {"box silent before the adaptation write", Area::kBox,
       OnBox(BoxOp::kForceAdaptation, SilentAfterReports(2)), "block kept", std::string(kForceAdaptationNoAnswer),
       kBoxBound},
      {"box unplugged: adaptation", Area::kBox,
       OnBox(BoxOp::kForceAdaptation, [](sim::VirtualBox& b) { b.faults().unplugged = true; }), "block kept",
       std::string(kForceAdaptationNoAnswer), kBoxBound},

      // Bootloaders on the virtual USB bus and behind a pseudo-terminal.
      {"bootloader answers", Area::kUsb, OnBootloader(Area::kUsb, {}), "1", "complete", kIspBound},
      {"bootloader silent", Area::kUsb, OnBootloader(Area::kUsb, Set([](auto& f) { f.silent = true; })), "0",
       "Device not recognized by <port>[1]", kIspBound},
      {"bootloader silent mid-program", Area::kUsb,
       OnBootloader(Area::kUsb, Only(kProgramCode, [](auto& f) { f.silent = true; f.spare_first = 2; })), "0",
       "Failure", kIspBound},
      {"bootloader wrong echo", Area::kUsb, OnBootloader(Area::kUsb, Set([](auto& f) { f.wrong_echo = true; })),
       "0", "Device not recognized by <port>[1]", kIspBound},
      {"bootloader replies cut short", Area::kUsb,
       OnBootloader(Area::kUsb, Only(kVerify, [](auto& f) { f.short_reply = true; })), "0", "Failure", kIspBound},
      {"bootloader split replies", Area::kUsb,
       OnBootloader(Area::kUsb, Set([](auto& f) { f.split_reply = 2; })), "1", "complete", kIspBound},
      // A refusal of identify (0xF0 0x00) reads as a chip of type 0xF0: the
      // run goes on to the key exchange, which fails without a message.
      {"bootloader refuses identify", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kIdentify)), "0",
       "UID:5A-3C-14-3F-11-22-33-44", kIspBound},
      {"bootloader refuses read config", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kReadConfig)), "0",
       "Read config failure.", kIspBound},
      {"bootloader refuses write config", Area::kUsb, OnBootloader(Area::kUsb, Refuse(sim::kCmdWriteConfig)),
       "0", "Set config bit failure.", kIspBound},
      {"bootloader refuses key exchange", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kKeyExchange)), "0",
       "UID:5A-3C-14-3F-11-22-33-44",
       kIspBound},
      {"bootloader refuses erase", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kErase)), "0", " failure",
       kIspBound},
      {"bootloader refuses program", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kProgramCode)), "0", "Failure",
       kIspBound},
      {"bootloader refuses verify", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kVerify)), "0", "Failure",
       kIspBound},
      {"bootloader refuses end", Area::kUsb, OnBootloader(Area::kUsb, Refuse(kEnd)), "1", "complete", kIspBound},
      {"bootloader needs a re-power", Area::kUsb,
       OnBootloader(Area::kUsb, Set([](auto& f) { f.need_repower = true; })), "0",
       "Fail to check chip(Error #1) / Device not recognized by <port>[1]", kIspBound},
      {"bootloader needs a re-power, family that says so", Area::kUsb,
       OnBootloader(Area::kUsb, Set([](auto& f) { f.need_repower = true; }), kRepowerChip), "0",
       "The chip needs to re powered / Device not recognized by <port>[1]", kIspBound},
      {"serial bootloader answers", Area::kSerial, OnBootloader(Area::kSerial, {}), "1", "complete", kSlowBound},
      {"serial bootloader silent", Area::kSerial,
       OnBootloader(Area::kSerial, Set([](auto& f) { f.silent = true; })), "0", "Device not recognized by <port>[1]",
       kIspBound},
      {"serial bootloader bad checksum", Area::kSerial,
       OnBootloader(Area::kSerial, Set([](auto& f) { f.bad_checksum = true; })), "0",
       "Device not recognized by <port>[1]", kIspBound},
      {"serial bootloader bad checksum mid-program", Area::kSerial,
       OnBootloader(Area::kSerial, Only(kProgramCode, [](auto& f) { f.bad_checksum = true; })), "0", "Failure",
       kIspBound},
      // An erase may take long: its reply is awaited up to 30 s.
      {"serial bootloader bad checksum on erase", Area::kSerial,
       OnBootloader(Area::kSerial, Only(kErase, [](auto& f) { f.bad_checksum = true; })), "0", " failure",
       milliseconds(kEraseWait + 10000)},
      {"serial bootloader wrong echo", Area::kSerial,
       OnBootloader(Area::kSerial, Only(kProgramCode, [](auto& f) { f.wrong_echo = true; })), "0", "Failure",
       kSlowBound},
      {"serial bootloader split replies", Area::kSerial,
       OnBootloader(Area::kSerial, Set([](auto& f) { f.split_reply = 3; f.split_gap_ms = 5; })), "1", "complete",
       kSlowBound},

      // The box's upgrade through the dialog.
      {"upgrade: bootloader answers", Area::kUpgrade, OnUpgrade({}), "flashed", std::string(kUpgradeSucceededText),
       kSlowBound},
      {"upgrade: bootloader silent mid-flash", Area::kUpgrade,
       OnUpgrade(Only(kProgramCode, [](auto& f) { f.silent = true; f.spare_first = 3; })), "not flashed",
       std::string(kUpgradeFailedText), kSlowBound},
      {"upgrade: bootloader refuses erase", Area::kUpgrade, OnUpgrade(Refuse(kErase)), "not flashed",
       std::string(kUpgradeFailedText), kSlowBound},
      {"upgrade: bootloader silent", Area::kUpgrade, OnUpgrade(Set([](auto& f) { f.silent = true; }), kUpgradeWatch), "waiting",
       "正在等待盒子进入烧录模式…", kUpgradeWatch + kCancelBound},
      {"upgrade: bootloader needs a re-power", Area::kUpgrade,
       OnUpgrade(Set([](auto& f) { f.need_repower = true; }), kUpgradeWatch), "waiting", "正在等待盒子进入烧录模式…",
       kUpgradeWatch + kCancelBound},

      // Bootloaders on the network.
      {"network device answers", Area::kNetwork, OnNetwork({}), "1", " complete", kIspBound},
      {"network connect-back missing", Area::kNetwork, OnNetwork(SetNet([](auto& f) { f.no_connect_back = true; })),
       "0", "Wait isp dev timeout", kSlowBound},
      {"network wrong magic", Area::kNetwork, OnNetwork(SetNet([](auto& f) { f.wrong_magic = true; })), "0",
       "Not indentify", kIspBound},
      {"network packets in two writes", Area::kNetwork,
       OnNetwork(SetNet([](auto& f) { f.packet_in_two_writes = true; f.write_gap_ms = 20; })), "1", " complete",
       kIspBound},
      {"network replies in two packets", Area::kNetwork, OnNetwork({}, Set([](auto& f) { f.split_reply = 2; })),
       "1", " complete", kIspBound},
      {"network device vanishes mid-run", Area::kNetwork,
       OnNetwork(SetNet([](auto& f) { f.vanish_after_frames = 5; })), "0", " failure", kSlowBound},
      {"network discovery: wrong magic", Area::kNetwork, OnDiscovery(SetNet([](auto& f) { f.wrong_magic_udp = true; })),
       "1 found", ".", kIspBound},
      {"network discovery: device silent", Area::kNetwork,
       OnDiscovery(SetNet([](auto& f) { f.ignore_request = 0xB3; })), "1 found", ".", kIspBound},

      // Network modules.
      {"module answers: write", Area::kModule, OnModule(ModuleOp::kWrite, {}), "0", "", kIspBound},
      {"module silent: read", Area::kModule, OnModule(ModuleOp::kRead, SetModule([](auto& f) { f.silent = true; })),
       "1", "", kIspBound},
      {"module silent: write", Area::kModule, OnModule(ModuleOp::kWrite, SetModule([](auto& f) { f.silent = true; })),
       "1", "", kIspBound},
      {"module answers read, not write", Area::kModule,
       OnModule(ModuleOp::kWrite, SetModule([](auto& f) { f.ignore_writes = true; })), "2", "", kIspBound},
  };
}

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class FaultTable : public ::testing::TestWithParam<FaultRow> {
 protected:
  static void SetUpTestSuite() { setenv(trelvi::os::kUsbDriverVariable, VIRTUAL_USB_PLUGIN, 1); }
  void SetUp() override {
    if (GetParam().area == Area::kNetwork || GetParam().area == Area::kModule) PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK();
    ClearLibraryMessages();
  }
};

TEST_P(FaultTable, ResultMessageTimeAndNothingLost) {
  const FaultRow& row = GetParam();
  Outcome out;
  row.run(row, out);
  if (HasFatalFailure()) return;
  EXPECT_EQ(out.result, row.result);
  EXPECT_EQ(out.message, row.message);
  EXPECT_LT(out.took, row.bound) << "the call did not come back in time";
  EXPECT_EQ(out.lost, "");
  RecordProperty("took_ms", static_cast<int>(out.took.count()));
  std::printf("[ row      ] %s | %s | %s | %lld ms of %lld ms\n", row.name, out.result.c_str(), out.message.c_str(),
              static_cast<long long>(out.took.count()), static_cast<long long>(row.bound.count()));
  if (HasFailure()) ADD_FAILURE() << "row " << row.name << ", the library said: " << out.log << AllLibraryMessages();
}

std::string RowName(const ::testing::TestParamInfo<FaultRow>& info) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(info.param.name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace pelmar::test
