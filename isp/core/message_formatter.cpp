#include "isp/core/message_formatter.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <utility>

#include "isp/core/isp_state.h"
#include "platform/code_page.h"

namespace trelvi {

namespace {

// Formatting happens in UTF-8, so that text arguments (device paths) keep
// their characters; the cut counts the code page 936 bytes of the result.
std::u16string FormatV(bool chinese, MessageId id, std::va_list args) {
  const MessageText& text = MessageTextOf(id);
  std::array<char, kFormatBufferSize> buffer{};
  std::vsnprintf(buffer.data(), buffer.size(), chinese ? text.chinese : text.english, args);
  return DeliveredText(buffer.data());
}

// Never lets a failure of the conversion escape: a message that cannot be
// made is dropped.
void Deliver(TrelviMessageCallback callback, MessageKind kind, MessageId id, std::va_list args) {
  if (callback == nullptr) return;
  std::u16string text;
  try {
    text = FormatV(IspState().chinese, id, args);
  } catch (...) {
    return;
  }
  IspLibraryState& state = IspState();
  // The thread id first: only the holding thread itself reads the pointer.
  if (state.messages_held_on.load() == std::this_thread::get_id() && state.held_messages != nullptr) {
    state.held_messages->Keep(callback, static_cast<std::int32_t>(kind), std::move(text));
    return;
  }
  callback(static_cast<std::int32_t>(kind), text.c_str());
}

}  // namespace

// No thread_local here: the library is loaded with dlopen, and the
// dynamic thread storage of its copies trips up leak checkers at exit. One
// hold at a time is all the handler needs; other threads see it is not
// theirs by the thread id.
HeldMessages::HeldMessages() : holder_(std::this_thread::get_id()) {
  IspLibraryState& state = IspState();
  state.held_messages = this;
  state.messages_held_on.store(holder_);
}

HeldMessages::~HeldMessages() { Release(); }

void HeldMessages::Release() {
  IspLibraryState& state = IspState();
  if (state.held_messages != this) return;
  state.messages_held_on.store(std::thread::id());
  state.held_messages = nullptr;
}

void HeldMessages::Keep(TrelviMessageCallback callback, std::int32_t kind, std::u16string text) {
  try {
    held_.push_back({callback, kind, std::move(text)});
  } catch (...) {
    // Dropped, as a text that cannot be made.
  }
}

void HeldMessages::Deliver() {
  Release();
  for (const Held& message : held_) message.callback(message.kind, message.text.c_str());
  held_.clear();
}

std::u16string DeliveredText(std::string_view formatted_utf8) {
  const std::string cp936 = pelmar::Utf8ToCp936(formatted_utf8);
  const std::string_view bytes(cp936);
  return pelmar::Cp936ToUtf16(bytes.substr(0, pelmar::Cp936CutLength(bytes, kDeliveredBytes)));
}

std::u16string FormatMessageText(bool chinese, MessageId id, ...) {
  std::va_list args;
  va_start(args, id);
  std::u16string text = FormatV(chinese, id, args);
  va_end(args);
  return text;
}

void SendMessage(MessageKind kind, MessageId id, ...) {
  std::va_list args;
  va_start(args, id);
  Deliver(IspState().options.MessageCallback, kind, id, args);
  va_end(args);
}

void SendNetMessage(MessageKind kind, MessageId id, ...) {
  std::va_list args;
  va_start(args, id);
  Deliver(IspState().options.NetMessageCallback, kind, id, args);
  va_end(args);
}

}  // namespace trelvi
