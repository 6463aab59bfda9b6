// The dialogue's state and its writing to the screen.
#include "console/screen_state.h"

#include <cstdlib>
#include <cstring>

#include "console/escape_sequences.h"
#include "console/text_units.h"

namespace console {

ConsoleState state;

namespace {

bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// The bytes that erase the shown status and put the cursor where it began;
// `colour` is set again after the erasure.
ByteString StatusErasureBytes(const ByteString& colour) {
  if (!state.cursor_moves) return BackOver(state.status_cells);
  const int columns = platform::TerminalColumns();
  FollowStatusWidth(columns);
  LinePlacement placement = state.status_placement;
  return BuildRedraw(ByteString(), 0, columns, platform::TerminalRows(), false, colour,
                     &placement);
}

}  // namespace

// Prepares the terminal and takes what the console needs to know of it.
void Prepare() {
  platform::PrepareTerminal();
  if (state.prepared) return;
  state.prepared = true;
  if (platform::OutputIsTerminal()) {
    state.screen = kStandardOutput;
  } else if (platform::InputIsTerminal() && platform::ErrorOutputIsTerminal()) {
    state.screen = kErrorOutput;
  }
  state.cursor_moves = !TerminalIsDumb();
  const char* no_colour = std::getenv("NO_COLOR");
  state.colours_wanted = (no_colour == nullptr || *no_colour == '\0') && state.cursor_moves;
}

void WriteScreen(const ByteString& bytes) {
  if (state.screen == kStandardOutput) platform::WriteOutput(bytes);
  if (state.screen == kErrorOutput) platform::WriteErrorOutput(bytes);
}

// Erases the `cells` cells before the cursor, which ends where the first was.
ByteString BackOver(int cells) {
  if (cells <= 0) return ByteString();
  return ByteString(cells, '\b') + ByteString(cells, ' ') + ByteString(cells, '\b');
}

// The cells `shown` takes on one row.
int Cells(const ByteString& shown) { return AdvanceColumn(0, shown, kUnwrapped); }

// What an end, a fatal signal or a stop writes to leave the terminal as it
// was: the colour reset, a shown status erased in the terminal's own
// colours, pasted text as typed again.
void ArmRestore() {
  ByteString bytes;
  if (!state.colour_sequence.empty()) bytes += kResetColour;
  if (state.status_shown) bytes += StatusErasureBytes(ByteString());
  if (state.paste_marks) bytes += kBracketedPasteOff;
  platform::SetRestoreBytes(state.screen, bytes);
}

// After a stop the restore has reset the colour and the cursor: the bytes
// that set them again, once per continuation.
ByteString AfterContinue() {
  if (platform::ContinueCount() == state.continues_seen) return ByteString();
  state.continues_seen = platform::ContinueCount();
  ArmRestore();
  return state.colour_sequence + (state.editing ? kShowCursor : "") +
         (state.paste_marks ? kBracketedPasteOn : "");
}

void Advance(const ByteString& shown, int columns) {
  state.output_column = AdvanceColumn(state.output_column, shown, columns);
  state.line_cells = AdvanceColumn(state.line_cells, shown, kUnwrapped);
}

// Where a line drawn from the output column starts. When the cursor waits at
// the right margin, `out` gains a line end and the line starts in column 0.
LinePlacement PlaceAtOutputColumn(int columns, ByteString* out) {
  if (state.output_column >= columns) {
    *out += kLineEnd;
    state.output_column = 0;
    state.line_cells = 0;
  }
  LinePlacement placement;
  placement.start_column = state.output_column;
  return placement;
}

// The bytes that erase a shown status; empty when none is shown.
ByteString StatusErasure() {
  if (!state.status_shown) return ByteString();
  ByteString bytes = StatusErasureBytes(state.colour_sequence);
  state.status_shown = false;
  ArmRestore();
  return bytes;
}

void FollowStatusWidth(int columns) {
  if (!state.status_shown || columns == state.status_columns) return;
  LinePlacement& placement = state.status_placement;
  placement.start_column = state.status_prefix_cells % columns;
  placement.cursor_row =
      CursorRow(state.status_text, state.status_text.size(), columns, placement.start_column);
  state.status_columns = columns;
}

void ShowOnScreen(const ByteString& text) {
  ByteString shown = VisibleText(text, platform::LocaleIsUtf8());
  WriteScreen(AfterContinue() + StatusErasure() + shown);
  Advance(shown, platform::TerminalColumns());
}

}  // namespace console
