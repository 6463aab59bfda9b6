// Key presses decoded from the bytes a terminal sends: control bytes, ESC
// sequences (CSI and SS3) and UTF-8 characters.
#ifndef CONSOLE_KEY_PRESSES_H_
#define CONSOLE_KEY_PRESSES_H_

#include <cstddef>

#include "platform/bytes.h"

namespace console {

using platform::ByteString;

enum class KeyCode {
  kIgnored,    // a key the editor does not know, or a sequence it ignores
  kEnter,
  kCharacter,  // one byte 32..126 or 128..255, or one UTF-8 character
  kTab,
  kBackspace,
  kDelete,
  kEscape,
  kHome,
  kEnd,
  kLeft,
  kRight,
  kUp,
  kDown,
  kTerminalReply,  // no key: the terminal's answer to a query, "ESC [ ?" ... "c" or "y"
};

struct Key {
  KeyCode code = KeyCode::kIgnored;
  ByteString text;  // the character's bytes (kCharacter), the whole reply (kTerminalReply)
};

// How long a key's remaining bytes may take after its first ones, e.g. after
// ESC before it counts as the Esc key alone.
constexpr int kKeyFollowUpMs = 50;

// Decodes the key at the start of `bytes` (not empty). Returns the number of
// bytes it takes (at least 1) and sets *key. The keys are those a console's
// key events give (platform/console_key_events.h): the editing keys with any
// modifiers are the keys themselves (Ctrl+Left is Left), Shift+Tab is Tab,
// Alt with a character (ESC before it) types the character, and ESC [ 27 u
// is Esc. ESC before bytes that make no known key sequence is the Esc key
// alone, and the bytes after it are keys of their own; a known sequence of a
// key the editor does not use (F1, Insert ...) is ignored whole. Returns 0
// when the bytes begin a key that is not complete yet and `more_may_follow`;
// called again without `more_may_follow` (none came in time) the incomplete
// start is resolved: an incomplete sequence is the Esc key alone, a cut
// UTF-8 character a single byte.
size_t DecodeKey(const ByteString& bytes, bool more_may_follow, Key* key);

}  // namespace console

#endif  // CONSOLE_KEY_PRESSES_H_
