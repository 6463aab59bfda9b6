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

// Applies `key` to the line. `columns` is the terminal's width, the distance
// of Up and Down. Returns what the caller must do besides redrawing.
EditOutcome EditLine(EditLineState* line, const Key& key, int columns);

}  // namespace console

#endif  // CONSOLE_LINE_EDITOR_H_
