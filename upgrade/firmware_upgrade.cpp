#include "upgrade/firmware_upgrade.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/device_access.h"
#include "upgrade/bootloader_access.h"

namespace pelmar {

namespace {

using std::chrono::milliseconds;

// The box's chip as the library numbers it.
constexpr std::uint8_t kBoxChipSeries = 4;
constexpr std::uint8_t kBoxChipType = 0x3F;
constexpr std::uint32_t kSwitchOn = 1;
constexpr std::uint8_t kNothingWriteProtected = 0xFF;
constexpr std::uint8_t kBoxMemorySplit = 0xFF;
constexpr std::uint32_t kRawImage = 1;     // FlashProgramB: not Intel HEX text
constexpr std::uint32_t kUnusedValue = 0;  // FlashProgramB's network-only values

// How often the watcher reads the flash's progress.
constexpr milliseconds kProgressInterval{100};
constexpr int kPercentMax = 100;

constexpr std::string_view kNoFirmwareBefore = "请从官网";
constexpr std::string_view kNoFirmwareAfter = "下载最新的固件.\r\n\r\n保存到本软件所在文件夹后再操作。";
constexpr std::string_view kBadFirmwareBefore = "请确保使用官网固件。保存到软件所在文件夹中。\r\n\r\n官网地址：";
constexpr const char* kCurrentFolder = ".";
constexpr std::string_view kNotAllowedBefore = "找到了烧录模式下的盒子（";
constexpr std::string_view kNotAllowedAfter = "），但当前用户无权打开它，无法升级。\n";

// The check the wait uses; guarded, since simulate mode may set it while no
// worker runs and the worker reads it on its own thread.
struct AccessCheckState {
  std::mutex mutex;
  BootloaderAccessCheck check = [] { return DeniedBootloaderNode(); };
};

AccessCheckState& AccessCheck() {
  static AccessCheckState state;
  return state;
}

std::string DeniedNode() {
  AccessCheckState& state = AccessCheck();
  std::lock_guard lock(state.mutex);
  return state.check ? state.check() : std::string();
}

// Reads the progress of a running flash from its own thread (the library
// allows that one call beside a running operation) and reports changes.
class ProgressWatcher {
 public:
  ProgressWatcher(std::uint32_t device, UpgradeObserver& observer)
      : device_(device), observer_(observer), thread_([this] { Watch(); }) {}
  ~ProgressWatcher() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    Report();  // the last value, 100 after a whole run
  }
  ProgressWatcher(const ProgressWatcher&) = delete;
  ProgressWatcher& operator=(const ProgressWatcher&) = delete;

 private:
  // The first read comes one interval in: by then the run has set the
  // device's progress back to 0, so the last run's 100 is never shown.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kProgressInterval, [this] { return stop_; })) {
      lock.unlock();
      Report();
      lock.lock();
    }
  }

  void Report() {
    const std::int32_t percent = Trelvi_IspGetOptPrograss(device_);
    if (percent < 0 || percent > kPercentMax || percent == last_) return;  // 1000: no such device
    last_ = percent;
    observer_.OnProgress(percent);
  }

  const std::uint32_t device_;
  UpgradeObserver& observer_;
  std::int32_t last_ = -1;  // touched by the watcher, then by the destructor after the join
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// One poll: the options, then the enumeration. The index of the first
// bootloader found, or nothing.
bool PollForBootloader(const IspOptions& options, std::uint32_t& device) {
  Trelvi_SetIspOption(&options);
  std::array<IspDeviceEntry, kUpgradeDeviceListSize> list{};
  std::uint8_t series = 0;
  std::uint8_t type = 0;
  std::uint32_t zero = 0;
  if (Trelvi_EnumDevices(list.data(), kUpgradeEnumerationMaximum, &series, &type, &zero) <= 0) return false;
  device = list[0].DeviceIndex;
  return true;
}

}  // namespace

void SetBootloaderAccessCheck(BootloaderAccessCheck check) {
  AccessCheckState& state = AccessCheck();
  std::lock_guard lock(state.mutex);
  state.check = std::move(check);
}

std::string BootloaderNotAllowedMessage(std::string_view node) {
  return std::string(kNotAllowedBefore) + std::string(node) + std::string(kNotAllowedAfter) +
         std::string(kUdevRuleHowTo);
}

int LoadUpgradeFirmware(const std::filesystem::path& directory, FirmwareBuffer& buffer) {
  const int loaded = LoadFirmwareFile(directory, buffer);
  if (loaded == kFirmwareLoaded && FirmwareImage(buffer).empty()) return kFirmwareBadHeader;
  return loaded;
}

std::vector<std::filesystem::path> UpgradeFolders(const std::filesystem::path& program_dir) {
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) current = kCurrentFolder;  // a folder removed under us still lists as "."
  std::vector<std::filesystem::path> folders = {current};
  if (!program_dir.empty() && !std::filesystem::equivalent(current, program_dir, error)) {
    folders.push_back(program_dir);
  }
  return folders;
}

FirmwareSearch SearchUpgradeFirmware(std::span<const std::filesystem::path> folders, FirmwareBuffer& buffer) {
  FirmwareSearch search;
  for (const std::filesystem::path& folder : folders) {
    search.searched.push_back(folder);
    search.result = LoadUpgradeFirmware(folder, buffer);
    // The load names the file it chose, whether or not it could use it.
    if (!buffer.file_name.empty()) {
      search.folder = folder;
      break;
    }
  }
  return search;
}

UpgradeMessage FirmwareLoadMessage(const FirmwareSearch& search, std::string_view address) {
  std::string searched = "\r\n" + std::string(kSearchedFoldersLead);
  for (std::size_t i = 0; i < search.searched.size(); ++i) {
    if (i > 0) searched += kFolderSeparator;
    searched += "“" + search.searched[i].string() + "”";
  }
  if (search.result == kFirmwareNotFound) {
    return {std::string(kNoFirmwareBefore) + std::string(address) + std::string(kNoFirmwareAfter) + searched,
            std::string(kNoFirmwareCaption)};
  }
  return {std::string(kBadFirmwareBefore) + std::string(address) + searched, std::string(kBadFirmwareCaption)};
}

IspOptions UpgradeIspOptions() {
  IspOptions options{};
  options.InterfaceType = TRELVI_INTERFACE_USB;
  options.ChipType = kBoxChipType;
  options.ChipSeries = kBoxChipSeries;
  options.CfgSwitchA = kSwitchOn;
  options.RunAfterEnd = kSwitchOn;
  options.ReadProtect = kSwitchOn;
  options.DeviceNotify = 0;
  options.EraseWholeFlash = kSwitchOn;
  options.CfgSwitchI = kSwitchOn;
  options.CfgSwitchM = 0;
  options.CfgSwitchN = kSwitchOn;
  options.CfgSwitchO = kSwitchOn;
  options.UserData[0] = 0;
  options.UserData[2] = 0;
  for (std::uint8_t& b : options.WriteProtect) b = kNothingWriteProtected;
  options.CfgSelectHigh = kBoxMemorySplit;
  return options;
}

UpgradeOutcome RunUpgrade(std::span<const std::uint8_t> image, std::atomic<int>& in_progress,
                          UpgradeObserver& observer, std::string* denied_node) {
  if (in_progress.load() == 0) return UpgradeOutcome::kCancelled;
  const IspOptions options = UpgradeIspOptions();
  std::uint32_t device = 0;
  int denied_polls = 0;
  while (true) {
    observer.OnPoll();
    if (PollForBootloader(options, device)) break;
    // The library finds nothing it can open; a bootloader that is there
    // all the same would keep the wait going for ever.
    const std::string denied = DeniedNode();
    denied_polls = denied.empty() ? 0 : denied_polls + 1;
    if (denied_polls >= kNotAllowedPolls) {
      if (denied_node != nullptr) *denied_node = denied;
      in_progress.store(0);
      return UpgradeOutcome::kNotAllowed;
    }
    std::this_thread::sleep_for(milliseconds(kUpgradePollMs));
    if (in_progress.load() == 0) return UpgradeOutcome::kCancelled;
  }

  observer.OnFlashing();
  bool flashed = false;
  if (Trelvi_IspRemoveProtect(device) != 0) {
    std::this_thread::sleep_for(milliseconds(kUpgradeSettleMs));
    ProgressWatcher watcher(device, observer);
    flashed = Trelvi_FlashProgramB(device, image.data(), static_cast<std::uint32_t>(image.size()), kRawImage,
                                   kUnusedValue, kUnusedValue, kUnusedValue) != 0;
  }
  in_progress.store(0);
  return flashed ? UpgradeOutcome::kSucceeded : UpgradeOutcome::kFailed;
}

}  // namespace pelmar
