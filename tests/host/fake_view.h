// A DialogView that keeps what the handlers put into it and answers their
// questions and file dialogs from presets. Calls for the GUI thread queue up
// (from any thread) until the test runs them on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/dialog_view.h"

namespace pelmar::test {

using host::ControlId;
using host::MessageIcon;

struct ShownMessage {
  std::string text;
  std::string caption;
  MessageIcon icon;
};

class FakeView : public host::DialogView {
 public:
  std::string Text(ControlId id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetText(ControlId id, std::string_view text) override { texts[id] = std::string(text); }
  void AppendItem(ControlId id, std::string_view item) override { items[id].emplace_back(item); }
  int Selection(ControlId id) const override {
    auto it = selections.find(id);
    return it == selections.end() ? -1 : it->second;
  }
  void SetSelection(ControlId id, int index) override { selections[id] = index; }
  void Enable(ControlId id, bool enable) override {
    enabled[id] = enable;
    enable_calls.emplace_back(id, enable);
  }
  bool IsEnabled(ControlId id) const {
    auto it = enabled.find(id);
    return it == enabled.end() || it->second;
  }
  void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
    messages.push_back({std::string(text), std::string(caption), icon});
    if (on_message) on_message(messages.back());
  }
  bool AskYesNo(std::string_view text, std::string_view) override {
    questions.emplace_back(text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::string> ChooseSaveFile(std::string_view filter) override {
    filters.emplace_back(filter);
    return save_choice;
  }
  std::optional<std::string> ChooseOpenFile(std::string_view filter) override {
    filters.emplace_back(filter);
    return open_choice;
  }
  void ScrollEditorToEnd() override { ++scrolls_to_end; }
  void SelectEditorLine(std::size_t line) override { selected_lines.push_back(line); }
  bool OpenAddress(std::string_view address) override {
    opened.emplace_back(address);
    return open_succeeds;
  }
  void CallOnGuiThread(std::function<void()> call) override {
    std::lock_guard lock(queue_mutex_);
    queued_.push_back(std::move(call));
    queue_changed_.notify_all();
  }
  void ShowProgress(std::string_view caption, std::string_view text, std::function<void()> cancel) override {
    progress = ProgressState{std::string(caption), std::string(text), -1, true};
    on_cancel = std::move(cancel);
    ++progress_shown;
  }
  void UpdateProgress(std::string_view text, int percent, bool can_cancel) override {
    if (!progress) return;
    progress->text = std::string(text);
    progress->percent = percent;
    progress->can_cancel = can_cancel;
    if (percent >= 0) percents.push_back(percent);
  }
  void CloseProgress() override {
    progress.reset();
    on_cancel = nullptr;
  }

  // Runs the queued GUI calls, as the GUI thread would, until `done` holds
  // after one of them (or at once); false when `limit` passes first.
  bool RunGuiUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(queue_mutex_);
        if (!queue_changed_.wait_until(lock, deadline, [this] { return !queued_.empty(); })) return false;
        call = std::move(queued_.front());
        queued_.pop_front();
      }
      call();
    }
    return true;
  }
  // GUI calls waiting to run.
  std::size_t QueuedGuiCalls() {
    std::lock_guard lock(queue_mutex_);
    return queued_.size();
  }
  // Runs every GUI call queued so far.
  void RunQueuedGuiCalls() {
    while (true) {
      std::function<void()> call;
      {
        std::lock_guard lock(queue_mutex_);
        if (queued_.empty()) return;
        call = std::move(queued_.front());
        queued_.pop_front();
      }
      call();
    }
  }

  std::map<ControlId, std::string> texts;
  std::map<ControlId, std::vector<std::string>> items;
  std::map<ControlId, int> selections;
  std::map<ControlId, bool> enabled;  // a control never switched is enabled
  std::vector<std::pair<int, bool>> enable_calls;  // every Enable, in order
  std::vector<ShownMessage> messages;
  std::function<void(const ShownMessage&)> on_message;
  std::vector<std::string> questions;
  std::deque<bool> answers;  // No once they run out
  std::vector<std::string> filters;
  std::optional<std::string> save_choice;
  std::optional<std::string> open_choice;
  int scrolls_to_end = 0;
  std::vector<std::size_t> selected_lines;
  std::vector<std::string> opened;
  bool open_succeeds = true;

  struct ProgressState {
    std::string caption;
    std::string text;
    int percent;
    bool can_cancel;
  };
  std::optional<ProgressState> progress;  // the progress window while shown
  std::function<void()> on_cancel;        // its Cancel button
  int progress_shown = 0;
  std::vector<int> percents;  // every percentage shown, in order

 private:
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queued_;
};

}  // namespace pelmar::test
