// The console dialogue over the terminal module: plain byte streams when
// standard input or output is redirected, the line editor on a terminal.
#include "console/console.h"

#include <cstdlib>

#include "console/answer_field.h"
#include "console/escape_sequences.h"
#include "console/key_presses.h"
#include "console/line_editor.h"
#include "console/screen_layout.h"
#include "console/screen_state.h"
#include "console/text_units.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace console {

namespace {

constexpr char kBell[] = "\a";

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

// True when more key bytes are at hand: decoded already, or waiting in the
// terminal.
bool KeysPending() {
  return !state.pending_key_bytes.empty() || platform::TerminalInputWaiting();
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

// Where the edit line and its question stand on the screen.
struct EditorScreen {
  ByteString question;      // the prompt as shown
  int question_cells = 0;   // cells from the start of the screen line to the line
  LinePlacement placement;  // the line, its rows counted from its first row
  bool question_shown = true;  // every row of the question is on the screen
};

// True when the question and the whole line fit in the window's `rows`.
bool QuestionAndLineFit(const EditorScreen& screen, const ByteString& text, int columns,
                        int rows) {
  const int above = screen.question_cells / columns;
  return above + CursorRow(text, text.size(), columns, screen.question_cells % columns) + 1 <=
         rows;
}

// The bytes that draw the question again from the row `up` rows above the
// cursor; the line follows it from its first unit.
ByteString QuestionAgain(EditorScreen* screen, int up, int columns) {
  ByteString out = CursorUp(up) + "\r" + screen->question;
  screen->question_cells = Cells(screen->question);
  // At the right margin the next character would wrap: the line starts on
  // the next row.
  if (screen->question_cells > 0 && screen->question_cells % columns == 0) out += kLineEnd;
  screen->placement = LinePlacement{screen->question_cells % columns, 0, 0, 0};
  return out;
}

// After a change of the window's size. When question and line were on the
// screen and fit the new size, the terminal has rewrapped them together and
// the cursor stands in the same place of them: they are drawn again from the
// question's row. Otherwise what the terminal rewrapped is not known: the
// window is drawn afresh from its top row, with the question when it fits.
ByteString FollowResize(EditorScreen* screen, const EditLineState& line, int columns,
                        int rows) {
  const bool fits = QuestionAndLineFit(*screen, line.text, columns, rows);
  const int start_column = screen->question_cells % columns;
  if (screen->question_shown && fits) {
    const int up = screen->question_cells / columns +
                   CursorRow(line.text, line.cursor, columns, start_column);
    return QuestionAgain(screen, up, columns);
  }
  ByteString out = kCursorHome + EraseInOwnColours(kEraseBelow, state.colour_sequence);
  if (fits) return out + QuestionAgain(screen, 0, columns);
  screen->placement.start_column = start_column;
  screen->placement.cursor_row = 0;
  return out;
}

// The bytes that show the line as it is now. A question that left the
// screen (a line taller than the window) comes back once both fit again,
// drawn from the window's top row, where the taller line began.
ByteString RedrawLine(EditorScreen* screen, const EditLineState& line, int columns, int rows) {
  const bool fits = QuestionAndLineFit(*screen, line.text, columns, rows);
  ByteString out;
  if (fits && !screen->question_shown) out = kCursorHome + QuestionAgain(screen, 0, columns);
  screen->question_shown = fits;
  return out + BuildRedraw(line.text, line.cursor, columns, rows, platform::LocaleIsUtf8(),
                           state.colour_sequence, &screen->placement);
}

// After a stop the shell has written meanwhile: the question and the line
// again, on the row where the cursor is.
ByteString RedrawAfterResume(EditorScreen* screen, int columns) {
  ByteString out = AfterContinue() + "\r" + screen->question;
  state.output_column = 0;
  state.line_cells = 0;
  Advance(screen->question, columns);
  size_t view_start = screen->placement.view_start;
  screen->placement = PlaceAtOutputColumn(columns, &out);
  screen->placement.view_start = view_start;
  screen->question_cells = state.line_cells;
  screen->question_shown = true;
  return out;
}

// Shows the cursor while the line is edited, and asks for pasted text
// between marks.
ByteString StartEditing() {
  ByteString out;
  if (!platform::ShowCursorForEditing(true)) out += kShowCursor;
  state.editing = true;
  if (!state.paste_marks && platform::TerminalMarksPastes()) {
    out += kBracketedPasteOn;
    state.paste_marks = true;
    ArmRestore();
  }
  return out;
}

// One answer being typed: the line, where it and its question stand, and
// the bytes gathered for the next write.
struct LineSession {
  bool drawn = false;           // there is a screen to draw on
  bool cursor_control = false;  // and the cursor moves on it
  EditorScreen screen;
  EditLineState line;
  ByteString shown_line;  // what a screen without cursor movement shows
  ByteString out;         // not written yet
  int columns = 0;
  int rows = 0;
  bool finished = false;
};

// Shows the question's place and, where the cursor moves, starts editing.
LineSession StartLine(const ByteString& prompt) {
  LineSession session;
  session.drawn = state.screen != kNoScreen;
  session.cursor_control = session.drawn && state.cursor_moves;
  session.columns = platform::TerminalColumns();
  ByteString out;
  session.screen = EditorScreen{VisibleText(prompt, platform::LocaleIsUtf8()), 0,
                                PlaceAtOutputColumn(session.columns, &out), true};
  // Terminals rewrap a line with its prompt to a new width.
  session.screen.question_cells = state.line_cells;
  if (session.cursor_control) out += StartEditing();
  if (session.drawn) WriteScreen(out);
  return session;
}

// Lays the line out again after the window's size changed or the program
// was resumed.
void FollowWindow(LineSession* session, KeyWait wait) {
  if (wait == KeyWait::kWindowResized) {
    if (session->cursor_control) {
      session->out += FollowResize(&session->screen, session->line, session->columns,
                                   session->rows);
    }
    return;
  }
  session->out += RedrawAfterResume(&session->screen, session->columns);
  session->shown_line.clear();
}

// Edits the line with one key; the end of input is Enter.
void EditWithKey(LineSession* session, Key key, bool input_ended) {
  key = PastedKey(key, &state.paste);
  if (input_ended) key.code = KeyCode::kEnter;
  if (!session->cursor_control && MovesInLine(key.code)) key.code = KeyCode::kIgnored;
  EditOutcome outcome = EditLine(&session->line, key, session->columns);
  if (outcome.bell) session->out += kBell;
  session->finished = outcome.finished;
}

// Writes what was gathered and the line as it is now: redrawn in place where
// the cursor moves, else retyped at its end.
void ShowLine(LineSession* session) {
  if (session->cursor_control) {
    session->out += RedrawLine(&session->screen, session->line, session->columns, session->rows);
  } else {
    session->out += RetypeAtEnd(session->shown_line, session->line.text);
    session->shown_line = session->line.text;
  }
  if (session->drawn) WriteScreen(AfterContinue() + session->out);
  session->out.clear();
}

// The line editor: returns the typed line once Enter is pressed (or the
// terminal's input ends). Draws only when there is a screen; shows the
// cursor meanwhile.
ByteString ReadLine(const ByteString& prompt) {
  LineSession session = StartLine(prompt);
  while (!session.finished) {
    Key key;
    KeyWait wait = NextKey(&key);
    session.columns = platform::TerminalColumns();
    session.rows = platform::TerminalRows();
    if (wait == KeyWait::kWindowResized || wait == KeyWait::kResumed) {
      FollowWindow(&session, wait);
    } else {
      EditWithKey(&session, key, wait == KeyWait::kInputEnded);
    }
    // Keys that came together (typed ahead, pasted) share one redraw.
    if (!session.finished && KeysPending()) continue;
    ShowLine(&session);
  }
  if (session.cursor_control) {
    state.editing = false;
    platform::ShowCursorForEditing(false);
  }
  return session.line.text;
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

void PrintLine(const ByteString& text) {
  if (!state.quiet) PrintText(text + kLineEnd);
}

void PrintEmptyLine() {
  if (!state.quiet) PrintText(kLineEnd);
}

void SetQuiet(bool quiet) { state.quiet = quiet; }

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
  if (!platform::OutputIsTerminal() || state.quiet) return;
  int columns = platform::TerminalColumns();
  ByteString out = AfterContinue();
  FollowStatusWidth(columns);
  if (!state.status_shown) {
    state.status_placement = PlaceAtOutputColumn(columns, &out);
    state.status_prefix_cells = state.line_cells;
    state.status_shown = true;
    state.status_cells = 0;
  }
  // One row, short of the margin: nothing for a terminal to rewrap on
  // narrowing, no row to leave behind.
  const ByteString fitted =
      FitToCells(text, columns - 1 - state.status_placement.start_column);
  state.status_text = fitted;
  state.status_columns = columns;
  if (state.cursor_moves) {
    out += BuildRedraw(fitted, fitted.size(), columns, platform::TerminalRows(), false,
                       state.colour_sequence, &state.status_placement);
  } else {
    const int cells = Cells(fitted);
    out += ByteString(state.status_cells, '\b') + fitted;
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
