// The console dialogue over the terminal module: plain byte streams when
// standard input or output is redirected, the line editor on a terminal.
#include "console/console.h"

#include <cstdlib>
#include <cstring>

#include "console/answer_field.h"
#include "console/key_presses.h"
#include "console/line_editor.h"
#include "console/screen_layout.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace recordstore {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kBell[] = "\a";
constexpr char kResetColour[] = "\x1b[0m";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
// Is the cursor shown (DECRQM for mode 25)? Then the device attributes,
// which every terminal reports, to know that no answer is coming.
constexpr char kCursorQuery[] = "\x1b[?25$p\x1b[c";
constexpr char kCursorReportStart[] = "\x1b[?25;";
constexpr uint32_t kReplyWaitMs = 100;

constexpr int kNoScreen = 0;
constexpr int kStandardOutput = 1;
constexpr int kErrorOutput = 2;

// The screen's column, followed through everything shown, and the cells
// since the screen's last line end, as if nothing wrapped.
int output_column = 0;
int line_cells = 0;

// The colour's control sequence once one is set, to repeat it after a
// suspension.
ByteString colour_sequence;
unsigned continues_seen = 0;

// The cursor: queried once; hidden before the first question when the
// terminal says so. While a line is edited it is shown.
bool cursor_queried = false;
bool reply_awaited = false;
bool cursor_hidden_before = false;
bool editing = false;

// The status line while one is shown.
bool status_shown = false;
LinePlacement status_placement;

// Key bytes read from the terminal that do not make a whole key yet, or that
// follow a key taken.
ByteString pending_key_bytes;

// Redirected standard input: the byte the last answer looked at but left.
AnswerInput& StandardInput() {
  static AnswerInput input{ReadInputByte, kNoByteYet};
  return input;
}

// Where the dialogue is shown: standard output when it is a terminal; error
// output when only standard input and error output are (standard output
// redirected to a file, say); else nowhere.
int ScreenStream() {
  if (OutputIsTerminal()) return kStandardOutput;
  if (InputIsTerminal() && ErrorOutputIsTerminal()) return kErrorOutput;
  return kNoScreen;
}

void WriteScreen(const ByteString& bytes) {
  if (ScreenStream() == kStandardOutput) WriteOutput(bytes);
  if (ScreenStream() == kErrorOutput) WriteErrorOutput(bytes);
}

bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// NO_COLOR (set and not empty) and TERM=dumb ask for no colour sequences.
bool ColoursWanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && !TerminalIsDumb();
}

// What an end, a fatal signal or a stop writes to leave the terminal as it
// was: the colour reset, and the cursor hidden again while a line shows it.
void ArmRestore() {
  ByteString bytes;
  if (!colour_sequence.empty()) bytes += kResetColour;
  if (editing && cursor_hidden_before) bytes += kHideCursor;
  SetRestoreBytes(ScreenStream(), bytes);
}

// After a stop the restore has reset the colour and the cursor: the bytes
// that set them again, once per continuation.
ByteString AfterContinue() {
  if (ContinueCount() == continues_seen) return ByteString();
  continues_seen = ContinueCount();
  ArmRestore();
  return colour_sequence + (editing ? kShowCursor : "");
}

void Advance(const ByteString& shown, int columns) {
  output_column = AdvanceColumn(output_column, shown, columns);
  line_cells = AdvanceColumn(line_cells, shown, kUnwrapped);
}

// Where a line drawn from the output column starts. When the cursor waits at
// the right margin, `out` gains a line end and the line starts in column 0.
LinePlacement PlaceAtOutputColumn(int columns, ByteString* out) {
  if (output_column >= columns) {
    *out += kLineEnd;
    output_column = 0;
    line_cells = 0;
  }
  LinePlacement placement;
  placement.start_column = output_column;
  return placement;
}

// The bytes that erase a shown status; empty when none is shown.
ByteString StatusErasure() {
  if (!status_shown) return ByteString();
  status_shown = false;
  return BuildRedraw(ByteString(), 0, TerminalColumns(), TerminalRows(), &status_placement);
}

void ShowOnScreen(const ByteString& text) {
  ByteString shown = VisibleText(text, LocaleIsUtf8());
  WriteScreen(AfterContinue() + StatusErasure() + shown);
  Advance(shown, TerminalColumns());
}

void NoteReply(const ByteString& reply) {
  if (reply.back() == 'c') {
    reply_awaited = false;
  } else if (reply.compare(0, std::strlen(kCursorReportStart), kCursorReportStart) == 0 &&
             reply.size() > std::strlen(kCursorReportStart)) {
    char state = reply[std::strlen(kCursorReportStart)];
    cursor_hidden_before = state == '2' || state == '4';
    ArmRestore();
  }
}

enum class KeyWait { kKey, kWindowResized, kResumed, kInputEnded };

// Waits for the next whole key, sleeping meanwhile. The terminal's replies
// are taken in passing.
KeyWait NextKey(Key* key) {
  for (;;) {
    if (!pending_key_bytes.empty()) {
      size_t used = DecodeKey(pending_key_bytes, true, key);
      if (used == 0) {
        int byte = ReadTerminalByte(kKeyFollowUpMs);
        if (byte >= 0) {
          pending_key_bytes.push_back(static_cast<char>(byte));
          continue;
        }
        if (byte == kWindowResized) return KeyWait::kWindowResized;
        if (byte == kResumed) return KeyWait::kResumed;
        used = DecodeKey(pending_key_bytes, false, key);
      }
      pending_key_bytes.erase(0, used);
      if (key->code == KeyCode::kTerminalReply) {
        NoteReply(key->text);
        continue;
      }
      return KeyWait::kKey;
    }
    int byte = ReadTerminalByte(-1);
    if (byte == kWindowResized) return KeyWait::kWindowResized;
    if (byte == kResumed) return KeyWait::kResumed;
    if (byte < 0) return KeyWait::kInputEnded;
    pending_key_bytes.push_back(static_cast<char>(byte));
  }
}

// Takes the terminal's replies out of the pending bytes, leaving the keys in
// their order, until the awaited one is in or kReplyWaitMs have passed.
void WaitForReplies() {
  uint32_t start = MillisecondTicks();
  while (reply_awaited) {
    size_t at = 0;
    while (at < pending_key_bytes.size()) {
      Key key;
      size_t used = DecodeKey(pending_key_bytes.substr(at), true, &key);
      if (used == 0) break;
      if (key.code == KeyCode::kTerminalReply) {
        NoteReply(key.text);
        pending_key_bytes.erase(at, used);
      } else {
        at += used;
      }
    }
    uint32_t waited = MillisecondTicks() - start;
    if (!reply_awaited || waited >= kReplyWaitMs) return;
    int byte = ReadTerminalByte(static_cast<int>(kReplyWaitMs - waited));
    if (byte == kTimedOut || byte == kInputEnded) return;
    if (byte >= 0) pending_key_bytes.push_back(static_cast<char>(byte));
  }
}

// The line editor: returns the typed line once Enter is pressed (or the
// terminal's input ends). Draws only when there is a screen; shows the
// cursor meanwhile.
ByteString ReadLine(const ByteString& prompt) {
  const bool drawn = ScreenStream() != kNoScreen;
  const bool cursor_control = drawn && !TerminalIsDumb();
  int columns = TerminalColumns();
  ByteString out;
  LinePlacement placement = PlaceAtOutputColumn(columns, &out);
  // Terminals rewrap a line with its prompt to a new width.
  int prompt_cells = line_cells;
  if (cursor_control) {
    if (!cursor_queried) {
      out += kCursorQuery;
      cursor_queried = true;
      reply_awaited = true;
    }
    out += kShowCursor;
    editing = true;
    ArmRestore();
  }
  if (drawn) WriteScreen(out);
  out.clear();
  EditLineState line;
  for (bool finished = false; !finished;) {
    Key key;
    KeyWait wait = NextKey(&key);
    columns = TerminalColumns();
    if (wait == KeyWait::kWindowResized) {
      placement.start_column = prompt_cells % columns;
      ByteString shown =
          line.text.substr(placement.view_start, placement.view_end - placement.view_start);
      placement.cursor_row =
          CursorRow(shown, line.cursor - placement.view_start, columns, placement.start_column);
    } else if (wait == KeyWait::kResumed) {
      // The shell has written meanwhile: prompt and line again, on the row
      // where the cursor is.
      ByteString shown_prompt = VisibleText(prompt, LocaleIsUtf8());
      out += AfterContinue() + "\r" + shown_prompt;
      output_column = 0;
      line_cells = 0;
      Advance(shown_prompt, columns);
      size_t view_start = placement.view_start;
      placement = PlaceAtOutputColumn(columns, &out);
      placement.view_start = view_start;
      prompt_cells = line_cells;
    } else {
      if (wait == KeyWait::kInputEnded) key.code = KeyCode::kEnter;
      EditOutcome outcome = EditLine(&line, key, columns);
      if (outcome.bell) out += kBell;
      finished = outcome.finished;
    }
    // Keys that came together (typed ahead, pasted) share one redraw.
    if (!finished && (!pending_key_bytes.empty() || TerminalInputWaiting())) continue;
    out += BuildRedraw(line.text, line.cursor, columns, TerminalRows(), &placement);
    if (drawn) WriteScreen(AfterContinue() + out);
    out.clear();
  }
  if (cursor_control) {
    if (reply_awaited) WaitForReplies();
    editing = false;
    ArmRestore();
    if (cursor_hidden_before) WriteScreen(kHideCursor);
  }
  return line.text;
}

}  // namespace

void PrintText(const ByteString& text) {
  PrepareTerminal();
  if (!OutputIsTerminal()) {
    WriteOutput(text);
    return;
  }
  ShowOnScreen(text);
}

void PrintLine(const ByteString& text) { PrintText(text + kLineEnd); }

void PrintEmptyLine() { PrintText(kLineEnd); }

void SetTextColour(int foreground, int background) {
  PrepareTerminal();
  if (!OutputIsTerminal() || !ColoursWanted()) return;
  // A console with an attribute of its own takes the colour there; it is put
  // back by the terminal's restore.
  if (SetTerminalAttribute((foreground & 15) + 16 * (background & 15))) return;
  colour_sequence = ColourSequence(foreground, background);
  ArmRestore();
  WriteOutput(colour_sequence);
}

ByteString Ask(const ByteString& prompt) {
  PrepareTerminal();
  if (!InputIsTerminal()) return ParseAnswer(StandardInput());
  PrintText(prompt);
  if (ScreenStream() == kErrorOutput) ShowOnScreen(prompt);
  ByteString line = ReadLine(prompt);
  PrintText(kLineEnd);
  if (ScreenStream() == kErrorOutput) ShowOnScreen(kLineEnd);
  return ParseAnswer(line);
}

void ShowStatus(const ByteString& text) {
  PrepareTerminal();
  if (!OutputIsTerminal()) return;
  int columns = TerminalColumns();
  ByteString out = AfterContinue();
  if (!status_shown) {
    status_placement = PlaceAtOutputColumn(columns, &out);
    status_shown = true;
  }
  WriteOutput(out + BuildRedraw(text, text.size(), columns, TerminalRows(), &status_placement));
}

void ClearStatus() {
  PrepareTerminal();
  if (OutputIsTerminal() && status_shown) WriteOutput(StatusErasure());
}

void WaitForKey() {
  PrepareTerminal();
  if (!InputIsTerminal()) return;
  for (;;) {
    Key key;
    KeyWait wait = NextKey(&key);
    if (wait == KeyWait::kKey || wait == KeyWait::kInputEnded) return;
  }
}

void EndProgram(int status) {
  ClearStatus();
  RestoreTerminal();
  std::exit(status);
}

}  // namespace recordstore
