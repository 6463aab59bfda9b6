// What the console dialogue keeps between calls, and how it writes to the
// screen: where the dialogue is shown, the column the output stands in, the
// colour, a status line, and the bytes that put the terminal back on every
// way out. Used by console.cc only.
#ifndef CONSOLE_SCREEN_STATE_H_
#define CONSOLE_SCREEN_STATE_H_

#include "console/answer_field.h"
#include "console/line_editor.h"
#include "console/screen_layout.h"
#include "platform/bytes.h"
#include "platform/terminal.h"

namespace console {

using platform::ByteString;

constexpr char kLineEnd[] = "\r\n";

constexpr int kNoScreen = 0;
constexpr int kStandardOutput = 1;
constexpr int kErrorOutput = 2;

// Everything the dialogue keeps between calls: one value, used on the
// program's thread only. No signal handler reads it: what a fatal signal or a
// stop writes to the terminal is handed to the terminal module beforehand
// (ArmRestore), which keeps it where its handlers can read it.
struct ConsoleState {
  // Taken once, when the console is first used: where the dialogue is shown
  // (kNoScreen, kStandardOutput, or kErrorOutput when only standard input and
  // error output are terminals); whether the terminal takes control sequences
  // (not TERM=dumb: text then goes on at the end, and BS with blanks erases);
  // whether colours are wanted (neither NO_COLOR set and not empty nor
  // TERM=dumb).
  bool prepared = false;
  int screen = kNoScreen;
  bool cursor_moves = true;
  bool colours_wanted = true;
  // -q: no lines and no status shown (SetQuiet).
  bool quiet = false;

  // The screen's column, followed through everything shown, and the cells
  // since the screen's last line end, as if nothing wrapped.
  int output_column = 0;
  int line_cells = 0;

  // The colour's control sequence once one is set, to repeat it after a
  // suspension; the continuations seen so far.
  ByteString colour_sequence;
  unsigned continues_seen = 0;

  // While a line is edited the cursor is shown. A terminal is never asked
  // whether it was: its reply could come after the program has ended and
  // land in the shell, or in an answer. So the cursor is shown and left
  // shown, as line editors do; where the console keeps the cursor's
  // visibility itself, it is read there and put back.
  bool editing = false;

  // Pasted text comes between marks from the first question on (not where
  // the cursor cannot move); the paste a key is part of.
  bool paste_marks = false;
  PasteState paste;

  // The status line while one is shown; the cells it takes where the cursor
  // cannot move.
  bool status_shown = false;
  LinePlacement status_placement;
  int status_cells = 0;
  // What the status shows, the cells before it on its screen line, and the
  // width it was drawn at: a terminal rewraps it when the width changes.
  ByteString status_text;
  int status_prefix_cells = 0;
  int status_columns = 0;

  // Key bytes read from the terminal that do not make a whole key yet, or
  // that follow a key taken.
  ByteString pending_key_bytes;

  // Redirected standard input: the byte the last answer looked at but left.
  AnswerInput standard_input{platform::ReadInputByte, kNoByteYet};
};

// The one state of the program's dialogue.
extern ConsoleState state;

// Prepares the terminal and takes what the console needs to know of it.
void Prepare();

// Writes `bytes` where the dialogue is shown; nothing without a screen.
void WriteScreen(const ByteString& bytes);

// Erases the `cells` cells before the cursor, which ends where the first was.
ByteString BackOver(int cells);

// The cells `shown` takes on one row.
int Cells(const ByteString& shown);

// Hands the terminal module what an end, a fatal signal or a stop writes to
// leave the terminal as it was.
void ArmRestore();

// After a stop the restore has reset the colour, the cursor and the paste
// marks: the bytes that set them again, once per continuation; empty
// otherwise.
ByteString AfterContinue();

// Follows the output column and the line's cells through `shown`.
void Advance(const ByteString& shown, int columns);

// Where a line drawn from the output column starts. When the cursor waits at
// the right margin, `out` gains a line end and the line starts in column 0.
LinePlacement PlaceAtOutputColumn(int columns, ByteString* out);

// After a change of the width to `columns`: where the terminal's rewrapping
// has left the shown status and the cursor at its end.
void FollowStatusWidth(int columns);

// The bytes that erase a shown status; empty when none is shown.
ByteString StatusErasure();

// Shows `text` as visible cells on the screen, a shown status erased first.
void ShowOnScreen(const ByteString& text);

}  // namespace console

#endif  // CONSOLE_SCREEN_STATE_H_
