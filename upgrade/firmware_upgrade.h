// The firmware upgrade without any GUI toolkit: the texts it shows, the
// option record for the box's bootloader, and the worker's procedure, which
// waits for the bootloader to appear and flashes the image through
// libtrelviisp. The dialog and the command line run the same procedure, each
// with its own UpgradeObserver.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelviisp/isp_api.h"
#include "upgrade/firmware_file.h"

namespace pelmar {

// The texts of the upgrade (UTF-8), as the dialog shows them.
inline constexpr std::string_view kNoFirmwareCaption = "没有找到升级文件!";
inline constexpr std::string_view kBadFirmwareCaption = "固件异常！";
inline constexpr std::string_view kInstructionsCaption = "烧录方法:";
inline constexpr std::string_view kInstructionsText =
    "1、拔掉盒子所有线缆\r\n2、按住盒子内部按钮不松\r\n3、将盒子Mouse口用USB线连接电脑。\r\n4、等待烧录完成提示。\r\n\r\n"
    "       烧录完成后，将USB线重新接回盒子PC口。观察屏幕版本号。\r\n确定升级是否成功。\r\n\r\n"
    "如果失败请重复前面1234步骤。";
inline constexpr std::string_view kUpgradeSucceededText = "升级成功！";
inline constexpr std::string_view kUpgradeFailedText = "烧录失败请重试！";
// The line that the "no file" and "firmware abnormal" messages end with,
// before the folders searched (each in quotes, joined by kFolderSeparator).
inline constexpr std::string_view kSearchedFoldersLead = "已查找的文件夹：";
inline constexpr std::string_view kFolderSeparator = "、";

// A message box's text and caption.
struct UpgradeMessage {
  std::string text;
  std::string caption;
};

// Loads the newest firmware file of `directory` into `buffer` as
// LoadFirmwareFile does, and refuses an image of no bytes as a bad header
// too: flashing it would erase the box's flash and write nothing.
int LoadUpgradeFirmware(const std::filesystem::path& directory, FirmwareBuffer& buffer);

// The folders the upgrade searches unless it is given one: the current
// folder, then the program's own (left out when it is the current folder or
// unknown). A start from the desktop menu runs in the home folder, and the
// messages tell the user to save the file beside the program.
std::vector<std::filesystem::path> UpgradeFolders(const std::filesystem::path& program_dir);

// Where the upgrade looked and what it found.
struct FirmwareSearch {
  int result = kFirmwareNotFound;               // a LoadUpgradeFirmware result
  std::vector<std::filesystem::path> searched;  // the folders looked in, in order
  std::filesystem::path folder;                 // the folder whose file was taken (empty when none)
};

// LoadUpgradeFirmware over `folders` in order, up to the first folder that
// holds a "*.A" file: that file decides, also when it is refused (a bad file
// is never passed over for an older one elsewhere).
FirmwareSearch SearchUpgradeFirmware(std::span<const std::filesystem::path> folders, FirmwareBuffer& buffer);

// The message for a search that loaded no firmware (result other than
// kFirmwareLoaded), naming the project's page `address`, and in its last
// line the folders searched.
UpgradeMessage FirmwareLoadMessage(const FirmwareSearch& search, std::string_view address);

// The option record the worker hands to the library before every poll: USB,
// the box's chip (series 4, type 0x3F) and its configuration, no callbacks.
IspOptions UpgradeIspOptions();

enum class UpgradeOutcome { kSucceeded, kFailed, kCancelled, kNotAllowed };

// Finds a bootloader that is plugged in but may not be opened by this user:
// its device node, or empty. The default looks at the machine's USB devices
// (DeniedBootloaderNode); simulate mode puts its own in place.
using BootloaderAccessCheck = std::function<std::string()>;
void SetBootloaderAccessCheck(BootloaderAccessCheck check);

// Polls in a row that must see a bootloader that may not be opened before
// the wait gives up on it: udev gives the user access a moment after the
// device appears.
inline constexpr int kNotAllowedPolls = 10;

// What the dialog and the CLI say when the wait gave up on a bootloader
// that may not be opened (UTF-8): the node and how to install the udev rule.
std::string BootloaderNotAllowedMessage(std::string_view node);

// What the worker reports while it runs. Called on the worker's thread;
// OnProgress also on a watcher thread while the flash runs (never two calls
// at once).
class UpgradeObserver {
 public:
  virtual ~UpgradeObserver() = default;
  // Before every poll for the bootloader.
  virtual void OnPoll() = 0;
  // A bootloader answered: protection removal and flashing begin.
  virtual void OnFlashing() = 0;
  // The flash's progress, 0..100, whenever it changes.
  virtual void OnProgress(int percent) = 0;
};

// The pause between two polls and the pause between protection removal and flashing.
inline constexpr int kUpgradePollMs = 100;
inline constexpr int kUpgradeSettleMs = 300;
// The device list's room and the most devices one enumeration may report.
inline constexpr std::size_t kUpgradeDeviceListSize = 32;
inline constexpr std::uint32_t kUpgradeEnumerationMaximum = 10;

// The worker's procedure. While `in_progress` is non-zero it polls every
// kUpgradePollMs (options, then enumeration); once a bootloader answers it
// removes its code protection, pauses kUpgradeSettleMs and flashes `image`
// as a raw image. Clearing `in_progress` during the wait ends it with
// kCancelled; once a device has answered the run goes to its end. A
// bootloader that is there but may not be opened (kNotAllowedPolls polls in
// a row) ends the wait with kNotAllowed and its node in `denied_node`.
// Sets `in_progress` to 0 before it returns.
UpgradeOutcome RunUpgrade(std::span<const std::uint8_t> image, std::atomic<int>& in_progress,
                          UpgradeObserver& observer, std::string* denied_node = nullptr);

}  // namespace pelmar
