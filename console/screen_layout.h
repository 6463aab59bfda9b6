// Where text lands on a terminal that wraps at its right margin, and the
// bytes that repaint an edit line spanning several rows.
#ifndef CONSOLE_SCREEN_LAYOUT_H_
#define CONSOLE_SCREEN_LAYOUT_H_

#include <cstddef>

#include "platform/bytes.h"

namespace console {

using platform::ByteString;

// The column the cursor stands in after `text` is written from `column` on a
// terminal `columns` wide: CR and LF go to column 0, BS one back, TAB to the
// next multiple of 8, other control bytes stay; a character that does not fit
// wraps. Returns 0..columns; `columns` means the cursor waits at the right
// margin for the next character to wrap.
int AdvanceColumn(int column, const ByteString& text, int columns);

// The bytes as a terminal shows them, so that none acts as a control: every
// control byte other than BEL, BS, TAB, LF and CR, and DEL, becomes one
// visible cell, its control picture (U+2400 + byte, U+2421 for DEL) when
// `utf8`, else "?". When `utf8`, a byte that is no part of a valid UTF-8
// character and a C1 control (U+0080 to U+009F) become U+FFFD; otherwise
// every byte of a UTF-8 character of several bytes, and the C1 bytes 0x80 to
// 0x9F, become one "?" each (a locale that is not UTF-8 takes them for no
// character it knows). Other bytes stay.
ByteString VisibleText(const ByteString& text, bool utf8);

// Columns that never wrap: AdvanceColumn then counts the cells from the
// start of a logical line.
constexpr int kUnwrapped = 1 << 30;

// A line of text drawn from a start column, and the row its cursor was left
// in, counted from the line's first row. A line taller than the screen is
// shown in part: the bytes [view_start, view_end).
struct LinePlacement {
  int start_column = 0;  // 0..columns-1
  int cursor_row = 0;
  size_t view_start = 0;
  size_t view_end = 0;
};

// The row of the cell before which the byte offset `cursor` of `text` stands,
// counted from the first row; the end of a line filling its last row lies on
// the next row.
int CursorRow(const ByteString& text, size_t cursor, int columns, int start_column);

// One write that repaints `text` from placement->start_column in at most
// `rows` rows: it moves from the cursor row given to the start, writes the
// text as VisibleText(text, utf8) shows it, blanks every cell after it, and
// puts the cursor before byte offset `cursor`. When the text does not fit,
// it writes the part around the cursor: the view moves only as far as the
// cursor needs, and back as far as the end of the text allows; a view that
// does not start at the text's start blanks its first row from the left
// margin. Every erasure is made in the terminal's own colours: when
// `colour` (the colour's control sequence) is not empty, the colours are
// reset before it and `colour` is set again after it. Sets
// placement->cursor_row, view_start and view_end to what is on the screen
// now.
ByteString BuildRedraw(const ByteString& text, size_t cursor, int columns, int rows, bool utf8,
                       const ByteString& colour, LinePlacement* placement);

}  // namespace console

#endif  // CONSOLE_SCREEN_LAYOUT_H_
