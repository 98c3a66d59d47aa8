/*
 * Turns live key and mouse actions into reports by editing the session's persistent keyboard and
 * mouse command buffers and then sending the whole buffer. Every public action goes through
 * UpdateAndSend, which holds the session lock while it edits and sends, so the two steps are never
 * split. Keyboard state is a modifier bitmask at byte 5 followed by ten key slots. Mouse state is
 * a button bitmask at byte 5, followed by movement and the wheel. InputHeld and ReleaseHeldInput
 * read this same state to find what is still down and clear it.
 */
#include "boxlink/live_input.h"

#include <algorithm>

#include "boxlink/box_session.h"
#include "platform/byte_order.h"

namespace pelmar {

namespace {

// KeyboardReport fields.
constexpr std::size_t kModifiersAt = 5;
// The ten key slots take bytes 6 through 15. A zero byte marks a free slot.
constexpr std::size_t kFirstSlotAt = 6;
constexpr std::size_t kSlotCount = 10;
// Modifier usages 0xE0 to 0xE7 map in order onto bits 0 to 7 of the modifier byte.
constexpr std::uint8_t kFirstModifier = 0xE0;
constexpr std::uint8_t kLastModifier = 0xE7;

// MouseReport fields.
constexpr std::size_t kButtonsAt = 5;
// X and Y are each two bytes, little-endian (bytes 6-7 and 8-9). The wheel is the single byte 10.
constexpr std::size_t kMoveXAt = 6;
constexpr std::size_t kMoveYAt = 8;
constexpr std::size_t kWheelAt = 10;

enum MouseButtonBit : std::uint8_t {
  kLeftBit = 0x01,
  kMiddleBit = 0x02,
  kRightBit = 0x04,
  kSide1Bit = 0x08,
  kSide2Bit = 0x10,
};

// Keeps the low 8 bits, two's complement: 0x1E0 gives 0xE0, and -1 gives 0xFF.
std::uint8_t Low8(std::int32_t v) { return static_cast<std::uint8_t>(v); }

bool IsModifier(std::uint8_t code) { return code >= kFirstModifier && code <= kLastModifier; }

// Only valid for a modifier code. For example, 0xE2 gives 1 << 2 = 0x04.
std::uint8_t ModifierBit(std::uint8_t code) { return static_cast<std::uint8_t>(1u << (code - kFirstModifier)); }

// The ten key slots of the keyboard buffer.
std::span<std::uint8_t, kSlotCount> Slots(CommandBuffer& b) {
  // The span views the buffer itself, so writes through it change the persistent state.
  return std::span<std::uint8_t, kSlotCount>(b.data() + kFirstSlotAt, kSlotCount);
}

// Updates a buffer and sends it, all under one hold of the lock.
template <typename Update>
int UpdateAndSend(CommandCode code, Update update) {
  // The lock covers both the edit and the send, so another action cannot change the buffer between
  // them.
  BoxSessionLock hold;
  CommandBuffer& b = Buffer(code);
  update(b);
  return SendReport(b);
}

void PressKey(CommandBuffer& b, std::uint8_t code) {
  if (IsModifier(code)) {
    b[kModifiersAt] = static_cast<std::uint8_t>(b[kModifiersAt] | ModifierBit(code));
    return;
  }
  auto slots = Slots(b);
  // A key that is already down is not added twice. The unchanged report is still sent.
  if (std::find(slots.begin(), slots.end(), code) != slots.end()) return;
  auto free_slot = std::find(slots.begin(), slots.end(), std::uint8_t{0});
  if (free_slot != slots.end()) {
    *free_slot = code;
    return;
  }
  // Ten keys down: the one down longest makes room.
  std::shift_left(slots.begin(), slots.end(), 1);
  // With slots A..J full and K pressed, shift_left leaves B..J followed by a stale byte, which is
  // then overwritten: B..J,K.
  slots.back() = code;
}

void ReleaseKey(CommandBuffer& b, std::uint8_t code) {
  if (IsModifier(code)) {
    b[kModifiersAt] = static_cast<std::uint8_t>(b[kModifiersAt] & ~ModifierBit(code));
    return;
  }
  auto slots = Slots(b);
  auto it = std::find(slots.begin(), slots.end(), code);
  if (it == slots.end()) return;
  // Keeps the held keys packed at the front. From [A,B,C,0,...], releasing B gives [A,C,0,...].
  // The last slot is zeroed because shift_left leaves its old value there.
  std::shift_left(it, slots.end(), 1);
  slots.back() = 0;
}

void SetMovement(CommandBuffer& b, std::int32_t x, std::int32_t y, std::int32_t wheel) {
  // The casts keep the low 16 bits in two's complement, so -1 is written as FF FF.
  put_u16le(b, kMoveXAt, static_cast<std::uint16_t>(x));
  put_u16le(b, kMoveYAt, static_cast<std::uint16_t>(y));
  b[kWheelAt] = Low8(wheel);
}

int MouseButton(std::uint8_t bit, std::int32_t state) {
  return UpdateAndSend(CommandCode::MouseReport, [&](CommandBuffer& b) {
    // Only the low 8 bits decide, so a state of 256 releases the button.
    if (Low8(state) != 0) {
      b[kButtonsAt] = static_cast<std::uint8_t>(b[kButtonsAt] | bit);
    } else {
      b[kButtonsAt] = static_cast<std::uint8_t>(b[kButtonsAt] & ~bit);
    }
    // Movement and wheel are zeroed so a button report does not repeat the last move or wheel
    // still in the buffer.
    SetMovement(b, 0, 0, 0);
  });
}

}  // namespace

int KeyDown(std::int32_t code) {
  return UpdateAndSend(CommandCode::KeyboardReport, [&](CommandBuffer& b) { PressKey(b, Low8(code)); });
}

int KeyUp(std::int32_t code) {
  return UpdateAndSend(CommandCode::KeyboardReport, [&](CommandBuffer& b) { ReleaseKey(b, Low8(code)); });
}

// These are two separate locked sends. The result of KeyDown is dropped.
int KeyPress(std::int32_t code) {
  KeyDown(code);
  return KeyUp(code);
}

int MouseMove(std::int32_t x, std::int32_t y) {
  // The wheel is zeroed so an earlier wheel value is not sent again with the move.
  return UpdateAndSend(CommandCode::MouseReport, [&](CommandBuffer& b) { SetMovement(b, x, y, 0); });
}

int MouseLeft(std::int32_t state) { return MouseButton(kLeftBit, state); }
int MouseMiddle(std::int32_t state) { return MouseButton(kMiddleBit, state); }
int MouseRight(std::int32_t state) { return MouseButton(kRightBit, state); }
int MouseSide1(std::int32_t state) { return MouseButton(kSide1Bit, state); }
int MouseSide2(std::int32_t state) { return MouseButton(kSide2Bit, state); }

int MouseWheel(std::int32_t delta) {
  return UpdateAndSend(CommandCode::MouseReport, [&](CommandBuffer& b) { SetMovement(b, 0, 0, delta); });
}

namespace {

bool KeysHeld(CommandBuffer& b) {
  auto slots = Slots(b);
  // Any modifier bit or any non-zero slot counts as held.
  return b[kModifiersAt] != 0 || std::any_of(slots.begin(), slots.end(), [](std::uint8_t k) { return k != 0; });
}

bool ButtonsHeld(CommandBuffer& b) { return b[kButtonsAt] != 0; }

}  // namespace

bool InputHeld() {
  BoxSessionLock hold;
  // Both buffers are read under one hold, so they are seen in the same state.
  return KeysHeld(Buffer(CommandCode::KeyboardReport)) || ButtonsHeld(Buffer(CommandCode::MouseReport));
}

int ReleaseHeldInput() {
  // Each send gives 0 or -1. OR-ing them gives -1 if either send failed, and 0 if both succeeded
  // or nothing was sent.
  int result = 0;
  BoxSessionLock hold;  // both reports go out together
  if (KeysHeld(Buffer(CommandCode::KeyboardReport))) {
    result |= UpdateAndSend(CommandCode::KeyboardReport, [](CommandBuffer& b) {
      b[kModifiersAt] = 0;
      auto slots = Slots(b);
      std::fill(slots.begin(), slots.end(), std::uint8_t{0});
    });
  }
  if (ButtonsHeld(Buffer(CommandCode::MouseReport))) {
    result |= UpdateAndSend(CommandCode::MouseReport, [](CommandBuffer& b) {
      b[kButtonsAt] = 0;
      SetMovement(b, 0, 0, 0);
    });
  }
  return result;
}

}  // namespace pelmar
