// Units of typed text: a valid UTF-8 character of 2 to 4 bytes is one unit,
// every other byte is a unit of its own. Cursor moves, deletion and the
// screen work in units; the bytes themselves are never changed.
#ifndef CONSOLE_TEXT_UNITS_H_
#define CONSOLE_TEXT_UNITS_H_

#include <cstddef>

#include "platform/bytes.h"

namespace console {

using platform::ByteString;

// The length of the UTF-8 character of 2 to 4 bytes at `position`. Returns 0
// when the bytes there are no such character; when the text ends inside one
// that may still be completed, returns 0 and sets *cut_short (if given).
size_t MultiByteLength(const ByteString& text, size_t position, bool* cut_short);

// The length of the unit at `position` (1 to 4); 0 at the end.
size_t UnitLength(const ByteString& text, size_t position);

// The start of the unit that ends at `position` (a unit boundary); 0 at 0.
size_t PreviousUnitStart(const ByteString& text, size_t position);

// The number of units in text[0, position).
size_t UnitsBefore(const ByteString& text, size_t position);

// The screen cells the unit at `position` takes: its character's width on
// the terminal (CharacterWidth) in a UTF-8 locale, its byte count in any
// other (each byte one cell, as VisibleText shows it); 1 for a byte that is
// no character.
int UnitWidth(const ByteString& text, size_t position);

// The longest start of `text` that takes at most `cells` cells (at least
// its first unit), cut on a unit boundary.
ByteString FitToCells(const ByteString& text, int cells);

}  // namespace console

#endif  // CONSOLE_TEXT_UNITS_H_
