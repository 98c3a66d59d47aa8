// Formats a message of the table in the current language and hands it to the
// caller's callback as (kind, UTF-16 text). Nothing else sees messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "trelviisp/isp_api.h"

#include "isp/core/messages.h"

namespace trelvi {

enum class MessageKind : std::int32_t {
  Pulse = -1,  // a sign of life from a long wait (the network discovery's dots)
  Suffix = 0,  // ends the information line sent just before it
  Error = 1,
  Info = 2,
};

// Size of the buffer a message is formatted into, and the most code page 936
// bytes of it that are delivered.
inline constexpr std::size_t kFormatBufferSize = 4096;
inline constexpr std::size_t kDeliveredBytes = 127;

// Formats `id` in the language of the library state with printf arguments
// and sends it to MessageCallback; dropped when no callback is set.
void SendMessage(MessageKind kind, MessageId id, ...);

// The same, to NetMessageCallback (the network module's texts).
void SendNetMessage(MessageKind kind, MessageId id, ...);

// While one lives, the MessageCallback texts of the thread that made it are
// kept instead of delivered (one hold at a time); Deliver() hands them to the callback that was set when they
// were sent. The arrival/removal handler holds its texts until its pass has
// ended, so a callback that waits on another thread of the host cannot keep
// an operation there from starting.
class HeldMessages {
 public:
  HeldMessages();
  ~HeldMessages();
  HeldMessages(const HeldMessages&) = delete;
  HeldMessages& operator=(const HeldMessages&) = delete;
  // Ends the hold and delivers the kept texts in order.
  void Deliver();
  // What the formatter does with a text while the hold lasts.
  void Keep(TrelviMessageCallback callback, std::int32_t kind, std::u16string text);

 private:
  struct Held {
    TrelviMessageCallback callback;
    std::int32_t kind;
    std::u16string text;
  };
  void Release();
  std::vector<Held> held_;
  std::thread::id holder_;
};

// The text a callback receives for a formatted UTF-8 text: as code page 936,
// cut to at most 127 bytes without splitting a double-byte character, in
// UTF-16.
std::u16string DeliveredText(std::string_view formatted_utf8);

// The text a callback receives for `id` in the given language.
std::u16string FormatMessageText(bool chinese, MessageId id, ...);

}  // namespace trelvi
