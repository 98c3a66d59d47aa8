// The firmware-upgrade button, its progress window and its worker thread.
// The worker's procedure is RunUpgrade (firmware_upgrade.h); everything it
// shows reaches the view through the GUI thread.
#include <utility>
#include <vector>

#include "host/dialog_logic.h"
#include "host/project_links.h"
#include "upgrade/firmware_upgrade.h"

namespace pelmar::host {

namespace {

constexpr std::string_view kProgressCaption = "固件升级";
constexpr std::string_view kWaitingText = "正在等待盒子进入烧录模式…";
constexpr std::string_view kFlashingText = "正在烧录固件：";
constexpr std::string_view kCancellingText = "正在取消…";
constexpr int kUnknownPercent = -1;

std::string FlashingText(int percent) { return std::string(kFlashingText) + std::to_string(percent) + "%"; }

// Hands what the worker reports to the GUI thread through `post`.
class GuiObserver : public UpgradeObserver {
 public:
  GuiObserver(DialogLogic& logic, std::function<void(std::function<void()>)> post)
      : logic_(logic), post_(std::move(post)) {}

  void OnPoll() override {
    post_([&logic = logic_] {
      logic.EnableBoxControls(false);
      // After a cancel the window says so until the worker has ended.
      if (logic.upgrade_in_progress() != 0) logic.view().UpdateProgress(kWaitingText, kUnknownPercent, true);
    });
  }
  void OnFlashing() override {
    post_([&view = logic_.view()] { view.UpdateProgress(FlashingText(0), 0, false); });
  }
  void OnProgress(int percent) override {
    post_([&view = logic_.view(), percent] { view.UpdateProgress(FlashingText(percent), percent, false); });
  }

 private:
  DialogLogic& logic_;
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

DialogLogic::~DialogLogic() { EndUpgrade(); }

void DialogLogic::OnFirmwareUpgrade() {
  if (upgrade_in_progress_.load() != 0) return;  // one worker at a time
  // A worker that was cancelled may still be finishing its last poll; it
  // must be gone before the buffer it flashes from is loaded again.
  if (upgrade_thread_.joinable()) upgrade_thread_.join();

  FirmwareBuffer& buffer = GetFirmwareBuffer();
  const std::vector<std::filesystem::path> folders =
      firmware_dir_.empty() ? UpgradeFolders(ProgramDir()) : std::vector<std::filesystem::path>{firmware_dir_};
  const FirmwareSearch search = SearchUpgradeFirmware(folders, buffer);
  if (search.result != kFirmwareLoaded) {
    const UpgradeMessage message = FirmwareLoadMessage(search, ProjectHomeAddress(readme_));
    view_.ShowMessage(message.text, message.caption, MessageIcon::kInformation);
    return;
  }

  view_.ShowMessage(kInstructionsText, kInstructionsCaption, MessageIcon::kInformation);
  view_.Enable(kIdUpgrade, false);
  upgrade_in_progress_.store(1);
  view_.ShowProgress(kProgressCaption, kWaitingText, [this] { OnUpgradeCancel(); });
  upgrade_thread_ = std::thread([this, image = FirmwareImage(buffer)] { UpgradeWorker(image); });
}

void DialogLogic::OnUpgradeCancel() {
  if (upgrade_in_progress_.exchange(0) == 0) return;
  view_.UpdateProgress(kCancellingText, kUnknownPercent, false);
}

void DialogLogic::UpgradeWorker(std::span<const std::uint8_t> image) {
  GuiObserver observer(*this, [this](std::function<void()> call) { PostToGui(std::move(call)); });
  std::string denied_node;
  const UpgradeOutcome outcome = RunUpgrade(image, upgrade_in_progress_, observer, &denied_node);
  PostToGui([this, outcome, denied_node] {
    view_.CloseProgress();
    view_.Enable(kIdUpgrade, true);
    if (outcome == UpgradeOutcome::kCancelled) return;  // ended quietly
    if (outcome == UpgradeOutcome::kNotAllowed) {
      view_.ShowMessage(BootloaderNotAllowedMessage(denied_node), kProgramCaption, MessageIcon::kExclamation);
    } else if (outcome == UpgradeOutcome::kSucceeded) {
      view_.ShowMessage(kUpgradeSucceededText, kProgramCaption, MessageIcon::kInformation);
    } else {
      view_.ShowMessage(kUpgradeFailedText, kProgramCaption, MessageIcon::kExclamation);
    }
  });
}

void DialogLogic::PostToGui(std::function<void()> call) {
  std::lock_guard lock(gui_mutex_);
  if (view_open_) view_.CallOnGuiThread(std::move(call));
}

void DialogLogic::EndUpgrade() {
  {
    std::lock_guard lock(gui_mutex_);
    view_open_ = false;
  }
  upgrade_in_progress_.store(0);
  if (upgrade_thread_.joinable()) upgrade_thread_.join();
}

}  // namespace pelmar::host
