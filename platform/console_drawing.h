// What the console dialogue writes to a screen, as drawing steps: its text
// and the few control bytes and sequences it uses (console/escape_sequences.h).
// A terminal takes the bytes as they are; the Windows console draws the
// steps through its own functions (console_drawing_windows.cc). Plain values
// only, so that it builds and is tested everywhere.
#ifndef PLATFORM_CONSOLE_DRAWING_H_
#define PLATFORM_CONSOLE_DRAWING_H_

#include <vector>

#include "platform/bytes.h"

namespace platform {

enum class DrawingStep {
  kText,            // `text`: characters, no control byte
  kCarriageReturn,  // to the start of the row
  kLineFeed,        // to the start of the next row, scrolling at the end
  kBackspace,       // one cell back, unless at the left edge
  kTab,             // to the next column that is a multiple of 8
  kBell,
  kCursorUp,     // `count` rows up, not past the window's top row
  kCursorRight,  // `count` columns right, not past the right margin
  kCursorHome,   // the window's top left cell
  kEraseBelow,   // blanks from the cursor to the end of the screen
  kEraseRight,   // blanks from the cursor to the end of its row
};

struct Drawing {
  DrawingStep step = DrawingStep::kText;
  int count = 1;    // kCursorUp, kCursorRight
  ByteString text;  // kText
};

// The steps of `bytes`, in order. Colours (SGR), modes (the cursor shown,
// pasted text marked) and every other control sequence or control byte
// draw nothing and are left out; a sequence cut off at the end too.
std::vector<Drawing> DrawingSteps(const ByteString& bytes);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_DRAWING_H_
