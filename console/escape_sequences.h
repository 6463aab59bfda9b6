// Every control sequence the console writes to a terminal, and nowhere else
// spelled out: terminals and the Windows console (with virtual terminal
// processing) take them alike. Single control bytes (CR, LF, BS, BEL) are
// written as they are. The sequences that come in from the keyboard are
// another list: key_presses.cc decodes them, and
// platform/console_key_events.cc makes them from Windows key events.
#ifndef CONSOLE_ESCAPE_SEQUENCES_H_
#define CONSOLE_ESCAPE_SEQUENCES_H_

#include "platform/bytes.h"

namespace console {

using platform::ByteString;

// The start of every sequence here (CSI); escape_sequences.cc adds the
// parameters of the ones built from numbers.
constexpr char kControlSequence[] = "\x1b[";

// The terminal's own colours again (SGR 0).
constexpr char kResetColour[] = "\x1b[0m";

// The cursor shown (DECTCEM set).
constexpr char kShowCursor[] = "\x1b[?25h";

// Pasted text between the marks ESC [ 200 ~ and ESC [ 201 ~ (bracketed
// paste on), and as typed (off).
constexpr char kBracketedPasteOn[] = "\x1b[?2004h";
constexpr char kBracketedPasteOff[] = "\x1b[?2004l";

// The cursor to the top left cell of the window (CUP without parameters).
constexpr char kCursorHome[] = "\x1b[H";

// Blanks from the cursor to the end of its row (EL 0), and to the end of the
// screen (ED 0), in the current background colour. The cursor stays.
constexpr char kEraseRight[] = "\x1b[K";
constexpr char kEraseBelow[] = "\x1b[J";

// `erase` (kEraseRight or kEraseBelow) in the terminal's own colours: with
// a colour set (its sequence `colour` not empty), the colours are reset
// first and `colour` is set again after it, so that no cell is blanked in
// the colour's background.
ByteString EraseInOwnColours(const char* erase, const ByteString& colour);

// The cursor `rows` rows up (CUU), `columns` columns right (CUF), without
// leaving the screen. Empty when the count is 0 or less.
ByteString CursorUp(int rows);
ByteString CursorRight(int columns);

// The SGR sequence for a console colour pair: the low four bits of each
// number are the colour bits 1 blue, 2 green, 4 red, 8 bright (foreground 4
// gives 31, 12 gives 91; backgrounds 40-47 and 100-107).
ByteString ColourSequence(int foreground, int background);

}  // namespace console

#endif  // CONSOLE_ESCAPE_SEQUENCES_H_
