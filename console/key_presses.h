// Key presses decoded from the bytes a terminal sends: control bytes, ESC
// sequences read by their grammar (CSI, SS3, the Linux console's ESC [ [)
// and UTF-8 characters.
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
  kPasteStart,     // no key: the terminal's mark before pasted text, ESC [ 200 ~
  kPasteEnd,       // and after it, ESC [ 201 ~
  kTerminalReply,  // no key: the terminal's answer to a query, "ESC [ ?" ... "c" or "y"
};

struct Key {
  KeyCode code = KeyCode::kIgnored;
  ByteString text;  // the character's bytes (kCharacter), the whole reply (kTerminalReply)
};

// How long a key's remaining bytes may take after its first ones, e.g. after
// ESC before it counts as the Esc key alone. Keys typed faster than this
// after Esc read as one sequence: Esc, O, H typed within it is Home, Esc and
// a letter is Alt with the letter.
constexpr int kKeyFollowUpMs = 50;

// The longest control sequence read; a longer one is ignored up to here.
constexpr size_t kSequenceLimit = 32;

// Decodes the key at the start of `bytes` (not empty). Returns the number of
// bytes it takes (at least 1) and sets *key.
//
// ESC sequences are read to their end by their grammar: CSI is ESC [,
// parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F and one final byte
// 0x40-0x7E; SS3 is ESC O, parameter bytes and one final byte; the Linux
// console's function keys are ESC [ [ and one byte. The forms of xterm, rxvt
// and the Linux console of the editing keys are those keys, with any
// modifiers (Ctrl+Left is Left; rxvt ends its shifted keys with "$", outside
// the grammar). A whole sequence of any other key, a modified Enter in CSI-u
// form among them, is ignored, and so is a sequence cut by a byte that does
// not belong in it (the byte is the next key's).
//
// Alt sends ESC before a key: Alt with a character types the character, Alt
// with another key is that key (Alt+Backspace is Backspace, Alt+Left
// ESC ESC [ D is Left, Esc twice is Esc), except Alt+Enter, which is
// ignored: only Enter itself finishes a line.
//
// Returns 0 when the bytes begin a key that is not complete yet and
// `more_may_follow`; called again without `more_may_follow` (none came in
// time) the incomplete start is resolved: ESC alone is the Esc key, ESC with
// "[" or "O" alone is Alt with that character, a longer start of a sequence
// is ignored, a cut UTF-8 character is a single byte.
size_t DecodeKey(const ByteString& bytes, bool more_may_follow, Key* key);

}  // namespace console

#endif  // CONSOLE_KEY_PRESSES_H_
