// The console dialogue over the terminal module: plain byte streams when
// standard input or output is redirected, the line editor on a terminal.
#include "console/console.h"

#include <cstdlib>
#include <cstring>

#include "console/answer_field.h"
#include "console/escape_sequences.h"
#include "console/key_presses.h"
#include "console/line_editor.h"
#include "console/screen_layout.h"
#include "console/text_units.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace console {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kBell[] = "\a";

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

  // Key bytes read from the terminal that do not make a whole key yet, or
  // that follow a key taken.
  ByteString pending_key_bytes;

  // Redirected standard input: the byte the last answer looked at but left.
  AnswerInput standard_input{platform::ReadInputByte, kNoByteYet};
};

ConsoleState state;

bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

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

// The bytes that erase the shown status and put the cursor where it began;
// `colour` is set again after the erasure.
ByteString StatusErasureBytes(const ByteString& colour) {
  if (!state.cursor_moves) return BackOver(state.status_cells);
  LinePlacement placement = state.status_placement;
  return BuildRedraw(ByteString(), 0, platform::TerminalColumns(), platform::TerminalRows(), false,
                     colour, &placement);
}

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

void ShowOnScreen(const ByteString& text) {
  ByteString shown = VisibleText(text, platform::LocaleIsUtf8());
  WriteScreen(AfterContinue() + StatusErasure() + shown);
  Advance(shown, platform::TerminalColumns());
}

enum class KeyWait { kKey, kWindowResized, kResumed, kInputEnded };

// Waits for the next whole key, sleeping meanwhile. The terminal's replies
// are taken in passing.
KeyWait NextKey(Key* key) {
  for (;;) {
    if (!state.pending_key_bytes.empty()) {
      size_t used = DecodeKey(state.pending_key_bytes, true, key);
      if (used == 0) {
        int byte = platform::ReadTerminalByte(kKeyFollowUpMs);
        if (byte >= 0) {
          state.pending_key_bytes.push_back(static_cast<char>(byte));
          continue;
        }
        if (byte == platform::kWindowResized) return KeyWait::kWindowResized;
        if (byte == platform::kResumed) return KeyWait::kResumed;
        used = DecodeKey(state.pending_key_bytes, false, key);
      }
      state.pending_key_bytes.erase(0, used);
      // A reply to some other program's query is no key.
      if (key->code == KeyCode::kTerminalReply) continue;
      return KeyWait::kKey;
    }
    int byte = platform::ReadTerminalByte(-1);
    if (byte == platform::kWindowResized) return KeyWait::kWindowResized;
    if (byte == platform::kResumed) return KeyWait::kResumed;
    if (byte < 0) return KeyWait::kInputEnded;
    state.pending_key_bytes.push_back(static_cast<char>(byte));
  }
}

// Keys that move the cursor within the line; where the cursor cannot move it
// stays at the end, and they do nothing.
bool MovesInLine(KeyCode code) {
  return code == KeyCode::kLeft || code == KeyCode::kRight || code == KeyCode::kHome ||
         code == KeyCode::kEnd || code == KeyCode::kUp || code == KeyCode::kDown;
}

// Where the cursor cannot move: the bytes that turn the shown line `before`
// into `after` (the cursor at the end of both): the cells after their common
// units erased with BS and blanks, then the rest of `after`.
ByteString RetypeAtEnd(const ByteString& before, const ByteString& after) {
  size_t common = 0;
  for (size_t length = UnitLength(before, 0);
       length != 0 && UnitLength(after, common) == length &&
       before.compare(common, length, after, common, length) == 0;
       length = UnitLength(before, common)) {
    common += length;
  }
  const bool utf8 = platform::LocaleIsUtf8();
  return BackOver(Cells(VisibleText(before.substr(common), utf8))) +
         VisibleText(after.substr(common), utf8);
}

// The line editor: returns the typed line once Enter is pressed (or the
// terminal's input ends). Draws only when there is a screen; shows the
// cursor meanwhile.
ByteString ReadLine(const ByteString& prompt) {
  const bool drawn = state.screen != kNoScreen;
  const bool cursor_control = drawn && state.cursor_moves;
  int columns = platform::TerminalColumns();
  ByteString out;
  LinePlacement placement = PlaceAtOutputColumn(columns, &out);
  // Terminals rewrap a line with its prompt to a new width.
  int prompt_cells = state.line_cells;
  if (cursor_control) {
    if (!platform::ShowCursorForEditing(true)) out += kShowCursor;
    state.editing = true;
    if (!state.paste_marks && platform::TerminalMarksPastes()) {
      out += kBracketedPasteOn;
      state.paste_marks = true;
      ArmRestore();
    }
  }
  if (drawn) WriteScreen(out);
  out.clear();
  EditLineState line;
  ByteString shown_line;  // what a screen without cursor movement shows
  for (bool finished = false; !finished;) {
    Key key;
    KeyWait wait = NextKey(&key);
    columns = platform::TerminalColumns();
    if (wait == KeyWait::kWindowResized) {
      placement.start_column = prompt_cells % columns;
      ByteString shown =
          line.text.substr(placement.view_start, placement.view_end - placement.view_start);
      placement.cursor_row =
          CursorRow(shown, line.cursor - placement.view_start, columns, placement.start_column);
      // A line as tall as the window fills it from the top row; what the
      // terminal rewrapped there is not known, so the window is drawn afresh.
      if (cursor_control && CursorRow(line.text, line.text.size(), columns,
                                      placement.start_column) + 1 >= platform::TerminalRows()) {
        out += kCursorHome;
        out += EraseInOwnColours(kEraseBelow, state.colour_sequence);
        placement.cursor_row = 0;
      }
    } else if (wait == KeyWait::kResumed) {
      // The shell has written meanwhile: prompt and line again, on the row
      // where the cursor is.
      ByteString shown_prompt = VisibleText(prompt, platform::LocaleIsUtf8());
      out += AfterContinue() + "\r" + shown_prompt;
      state.output_column = 0;
      state.line_cells = 0;
      Advance(shown_prompt, columns);
      size_t view_start = placement.view_start;
      placement = PlaceAtOutputColumn(columns, &out);
      placement.view_start = view_start;
      prompt_cells = state.line_cells;
      shown_line.clear();
    } else {
      key = PastedKey(key, &state.paste);
      if (wait == KeyWait::kInputEnded) key.code = KeyCode::kEnter;
      if (!cursor_control && MovesInLine(key.code)) key.code = KeyCode::kIgnored;
      EditOutcome outcome = EditLine(&line, key, columns);
      if (outcome.bell) out += kBell;
      finished = outcome.finished;
    }
    // Keys that came together (typed ahead, pasted) share one redraw.
    if (!finished && (!state.pending_key_bytes.empty() || platform::TerminalInputWaiting())) {
      continue;
    }
    if (cursor_control) {
      out += BuildRedraw(line.text, line.cursor, columns, platform::TerminalRows(),
                         platform::LocaleIsUtf8(), state.colour_sequence, &placement);
    } else {
      out += RetypeAtEnd(shown_line, line.text);
      shown_line = line.text;
    }
    if (drawn) WriteScreen(AfterContinue() + out);
    out.clear();
  }
  if (cursor_control) {
    state.editing = false;
    platform::ShowCursorForEditing(false);
  }
  return line.text;
}

}  // namespace

void PrintText(const ByteString& text) {
  Prepare();
  if (!platform::OutputIsTerminal()) {
    platform::WriteOutput(text);
    return;
  }
  ShowOnScreen(text);
}

void PrintLine(const ByteString& text) { PrintText(text + kLineEnd); }

void PrintEmptyLine() { PrintText(kLineEnd); }

void PrintCause(const ByteString& program, const ByteString& cause) {
  Prepare();
  const ByteString line = program + ": " + cause;
  if (platform::ErrorOutputIsTerminal()) {
    platform::WriteErrorOutput(VisibleText(line, platform::LocaleIsUtf8()) + kLineEnd);
  } else {
    platform::WriteErrorOutput(line + "\n");
  }
}

void SetTextColour(int foreground, int background) {
  Prepare();
  if (!platform::OutputIsTerminal() || !state.colours_wanted) return;
  // A console with an attribute of its own takes the colour there; it is put
  // back by the terminal's restore.
  if (platform::SetTerminalAttribute((foreground & 15) + 16 * (background & 15))) return;
  state.colour_sequence = ColourSequence(foreground, background);
  ArmRestore();
  platform::WriteOutput(state.colour_sequence);
}

ByteString Ask(const ByteString& prompt) {
  Prepare();
  if (!platform::InputIsTerminal()) return ParseAnswer(state.standard_input);
  PrintText(prompt);
  if (state.screen == kErrorOutput) ShowOnScreen(prompt);
  ByteString line = ReadLine(prompt);
  PrintText(kLineEnd);
  if (state.screen == kErrorOutput) ShowOnScreen(kLineEnd);
  return ParseAnswer(line);
}

void ShowStatus(const ByteString& text) {
  Prepare();
  if (!platform::OutputIsTerminal()) return;
  int columns = platform::TerminalColumns();
  ByteString out = AfterContinue();
  if (!state.status_shown) {
    state.status_placement = PlaceAtOutputColumn(columns, &out);
    state.status_shown = true;
    state.status_cells = 0;
  }
  if (state.cursor_moves) {
    out += BuildRedraw(text, text.size(), columns, platform::TerminalRows(), false,
                       state.colour_sequence, &state.status_placement);
  } else {
    const int cells = Cells(text);
    out += ByteString(state.status_cells, '\b') + text;
    if (cells < state.status_cells) out += BackOver(state.status_cells - cells);
    state.status_cells = cells;
  }
  // Erased by Ctrl+C too, before the program ends.
  ArmRestore();
  platform::WriteOutput(out);
}

void ClearStatus() {
  Prepare();
  if (platform::OutputIsTerminal() && state.status_shown) platform::WriteOutput(StatusErasure());
}

void WaitForKey() {
  Prepare();
  // Only where the line before it is seen.
  if (!platform::InputIsTerminal() || !platform::OutputIsTerminal()) return;
  for (;;) {
    Key key;
    KeyWait wait = NextKey(&key);
    if (wait == KeyWait::kKey || wait == KeyWait::kInputEnded) return;
  }
}

void EndProgram(int status) {
  ClearStatus();
  platform::RestoreTerminal();
  std::exit(status);
}

}  // namespace console
