#include "isp/core/message_formatter.h"

#include <array>
#include <cstdarg>
#include <cstdio>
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

// The hold of this thread, if one lives.
thread_local HeldMessages* t_held = nullptr;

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
  if (t_held != nullptr) {
    t_held->Keep(callback, static_cast<std::int32_t>(kind), std::move(text));
    return;
  }
  callback(static_cast<std::int32_t>(kind), text.c_str());
}

}  // namespace

HeldMessages::HeldMessages() : outer_(t_held) { t_held = this; }

HeldMessages::~HeldMessages() {
  if (t_held == this) t_held = outer_;
}

void HeldMessages::Keep(TrelviMessageCallback callback, std::int32_t kind, std::u16string text) {
  try {
    held_.push_back({callback, kind, std::move(text)});
  } catch (...) {
    // Dropped, as a text that cannot be made.
  }
}

void HeldMessages::Deliver() {
  if (t_held == this) t_held = outer_;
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
