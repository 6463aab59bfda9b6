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
