/*
 * Turns one console key event into terminal bytes. KeyEventBytes takes a fixed sequence for a
 * named key from NamedKeyBytes, or else the event's UTF-16 unit through CharacterBytes, and
 * repeats the result repeat_count times. CharacterBytes keeps the high half of a surrogate pair in
 * KeyEventState between calls and joins it with the next low half; Utf8Of encodes the code point.
 * Successive events of one input must share the same state.
 */
#include "platform/console_key_events.h"

#include "platform/terminal.h"

namespace platform {

namespace {

constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kSurrogateEnd = 0xE000;

// The terminal bytes of the keys the editor knows by name; empty for others.
ByteString NamedKeyBytes(uint16_t virtual_key) {
  switch (virtual_key) {
    case kVirtualKeyReturn: return "\r";
    case kVirtualKeyTab: return "\t";
    case kVirtualKeyBack: return "\x7f";
    case kVirtualKeyEscape: return kEscapeKeyBytes;
    case kVirtualKeyUp: return "\x1b[A";
    case kVirtualKeyDown: return "\x1b[B";
    case kVirtualKeyRight: return "\x1b[C";
    case kVirtualKeyLeft: return "\x1b[D";
    case kVirtualKeyHome: return "\x1b[H";
    case kVirtualKeyEnd: return "\x1b[F";
    case kVirtualKeyDelete: return "\x1b[3~";
    default: return ByteString();
  }
}

ByteString Utf8Of(uint32_t code_point) {
  ByteString bytes;
  if (code_point < 0x80) {
    bytes += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes += static_cast<char>(0xC0 | (code_point >> 6));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code_point >> 12));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code_point >> 18));
    bytes += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return bytes;
}

// The UTF-8 bytes of the character the unit completes; empty while a pair
// is half typed, and for a half of a pair without its other half.
ByteString CharacterBytes(char16_t unit, KeyEventState* state) {
  char16_t high = state->high_surrogate;
  // Cleared on every unit, so a waiting high half is lost to anything but a low half: a high half
  // followed by 'a' gives just "a".
  state->high_surrogate = 0;
  if (unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst) {
    state->high_surrogate = unit;
    return ByteString();
  }
  if (unit >= kLowSurrogateFirst && unit < kSurrogateEnd) {
    if (high == 0) return ByteString();
    // For example, 0xD83D then 0xDE00 give 0x10000 + ((0x3D << 10) | 0x200) = 0x1F600, which
    // encodes as four UTF-8 bytes.
    uint32_t code_point = 0x10000 + ((static_cast<uint32_t>(high - kHighSurrogateFirst) << 10) |
                                     static_cast<uint32_t>(unit - kLowSurrogateFirst));
    return Utf8Of(code_point);
  }
  return Utf8Of(unit);
}

}  // namespace

ByteString KeyEventBytes(const ConsoleKeyEvent& event, KeyEventState* state) {
  // In an Alt+number entry the character arrives on the release of Alt, so that one release is let
  // through.
  bool alt_number_entry =
      !event.key_down && event.virtual_key == kVirtualKeyMenu && event.character != 0;
  if (!event.key_down && !alt_number_entry) return ByteString();
  // A named key wins over any character the event carries: Enter always gives CR.
  ByteString once = NamedKeyBytes(event.virtual_key);
  if (once.empty()) {
    // Shift, Ctrl, Alt, Caps Lock and function keys type no character.
    if (event.character == 0) return ByteString();
    once = CharacterBytes(event.character, state);
  }
  ByteString bytes;
  // A repeat count of 0 counts as 1. The bytes are built once and appended that many times, so the
  // surrogate state changes only once, and a lone half gives nothing however often it repeats.
  for (int i = 0; i < (event.repeat_count == 0 ? 1 : event.repeat_count); ++i) bytes += once;
  return bytes;
}

}  // namespace platform
