// Windows console key events (the fields of a KEY_EVENT_RECORD) turned into
// the bytes a terminal sends for the same keys, so that one key table
// (console/key_presses.h) and one line editor serve both systems. Plain
// values only, so that it builds and is tested everywhere.
#ifndef PLATFORM_CONSOLE_KEY_EVENTS_H_
#define PLATFORM_CONSOLE_KEY_EVENTS_H_

#include <cstdint>

#include "platform/bytes.h"

namespace platform {

// Virtual-key codes of the keys that send no character of their own.
constexpr uint16_t kVirtualKeyBack = 0x08;
constexpr uint16_t kVirtualKeyTab = 0x09;
constexpr uint16_t kVirtualKeyReturn = 0x0D;
constexpr uint16_t kVirtualKeyShift = 0x10;
constexpr uint16_t kVirtualKeyControl = 0x11;
constexpr uint16_t kVirtualKeyMenu = 0x12;  // Alt
constexpr uint16_t kVirtualKeyCapital = 0x14;  // Caps Lock
constexpr uint16_t kVirtualKeyEscape = 0x1B;
constexpr uint16_t kVirtualKeyEnd = 0x23;
constexpr uint16_t kVirtualKeyHome = 0x24;
constexpr uint16_t kVirtualKeyLeft = 0x25;
constexpr uint16_t kVirtualKeyUp = 0x26;
constexpr uint16_t kVirtualKeyRight = 0x27;
constexpr uint16_t kVirtualKeyDown = 0x28;
constexpr uint16_t kVirtualKeyInsert = 0x2D;
constexpr uint16_t kVirtualKeyDelete = 0x2E;

struct ConsoleKeyEvent {
  bool key_down = true;
  uint16_t repeat_count = 1;  // a held key: the same press this often
  uint16_t virtual_key = 0;
  char16_t character = 0;     // the UTF-16 unit the key typed, 0 for none
};

// A character typed as two events, the first half of a surrogate pair
// waiting for the second.
struct KeyEventState {
  char16_t high_surrogate = 0;
};

// The bytes for one event: arrows, Home, End and Delete as their ESC [
// sequences; Enter CR, Tab TAB, Backspace DEL, Esc ESC; any other key its
// character in UTF-8 (control characters as their byte), repeated
// repeat_count times. Key releases give nothing, except the release of Alt
// that ends an Alt+number entry and carries its character; Shift, Ctrl, Alt
// and Caps Lock alone give nothing. Returns the bytes, empty for none.
ByteString KeyEventBytes(const ConsoleKeyEvent& event, KeyEventState* state);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_KEY_EVENTS_H_
