// The edit line of a question and what each key does to it. Always inserts;
// positions and moves count units (see text_units.h).
#ifndef CONSOLE_LINE_EDITOR_H_
#define CONSOLE_LINE_EDITOR_H_

#include <cstddef>

#include "console/key_presses.h"
#include "platform/bytes.h"

namespace console {

using platform::ByteString;

struct EditLineState {
  ByteString text;    // the typed bytes, no line end
  size_t cursor = 0;  // byte offset 0..text.size(), on a unit boundary
};

struct EditOutcome {
  bool finished = false;  // Enter: the line is complete, cursor at its end
  bool bell = false;      // Delete at the end: ring the bell, nothing else
};

// Text pasted between the terminal's marks (bracketed paste) is typed, but
// only up to its first line break: the rest of the paste is dropped, and
// nothing in a paste finishes the line; only an Enter typed on its own does.
struct PasteState {
  bool pasting = false;  // between the marks
  bool cut = false;      // a line break of this paste came
};

// Returns `key` as the editor takes it, given the paste it may be part of:
// the marks update *paste and do nothing; inside a paste its characters and
// Tab act, every other key (Enter, Esc, Backspace, the arrows ...) does
// nothing, and after its first line break nothing does.
Key PastedKey(const Key& key, PasteState* paste);

// Applies `key` to the line. `columns` is the terminal's width, the distance
// of Up and Down. Returns what the caller must do besides redrawing.
EditOutcome EditLine(EditLineState* line, const Key& key, int columns);

}  // namespace console

#endif  // CONSOLE_LINE_EDITOR_H_
