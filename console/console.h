// The console dialogue: lines in a colour, questions with a line editor, a
// wait for one key, the end of the program. On a terminal the editor runs in
// raw mode; when standard input or output is redirected they are plain byte
// streams (answers read straight from standard input, no escape bytes out).
// With only standard output redirected, questions and typing show on error
// output when that is the terminal.
#ifndef CONSOLE_CONSOLE_H_
#define CONSOLE_CONSOLE_H_

#include "console/answer_field.h"
#include "platform/bytes.h"

namespace console {

using platform::ByteString;

// Console colour numbers (bits: 1 blue, 2 green, 4 red, 8 bright).
constexpr int kColourBlack = 0;
constexpr int kColourRed = 4;

// Write at once, unbuffered; line ends are CR LF. On a terminal a control
// byte other than BEL, BS, TAB, LF and CR, or DEL, shows as one visible cell
// (VisibleText); redirected, the bytes go out unchanged.
void PrintText(const ByteString& text);
void PrintLine(const ByteString& text);
void PrintEmptyLine();

// While quiet, PrintLine, PrintEmptyLine and ShowStatus show nothing; a
// question's prompt and PrintCause still show. Not quiet at the start.
void SetQuiet(bool quiet);

// Writes "PROGRAM: CAUSE" to standard error, as one line: the cause of the
// error line just printed. On a terminal control bytes show as visible cells
// and the line ends with CR LF; redirected, the bytes go out with LF.
void PrintCause(const ByteString& program, const ByteString& cause);

// Sets the colour of everything written afterwards (low four bits of each).
// Has no effect when standard output is not a terminal, or when NO_COLOR is
// set and not empty, or TERM is "dumb". The terminal's own colours come back
// when the program ends (or is stopped).
void SetTextColour(int foreground, int background);

// Shows the prompt unchanged, lets the user type a line and returns its
// answer field (at most kAnswerLimit bytes). Only a typed Enter finishes the
// line: pasted text gives its first line, and a line break in it does not
// finish (line_editor.h). The line editor shows the
// cursor and leaves it as visible as it was. With only standard output
// redirected, the prompt and the typed line show on error output too. With
// standard input redirected: shows nothing and reads the field from standard
// input; empty once it is exhausted.
ByteString Ask(const ByteString& prompt);

// A status line for progress on a terminal: shows `text` (printable
// characters) from the cursor on, without a line end, in place of what the
// previous ShowStatus showed, cut to the cells before the right margin, so
// that it stays one row; after a change of the window's width it is drawn
// where the terminal's rewrapping has left it. ClearStatus erases it and puts the cursor back
// where the status began; the next PrintText, PrintLine or PrintEmptyLine
// does so first, so that the screen ends as if no status had been shown. Both
// do nothing when standard output is not a terminal.
void ShowStatus(const ByteString& text);
void ClearStatus();

// Returns after one new key press (an escape sequence or a UTF-8 character is
// one key), leaving later keys pending; at once when standard input or
// standard output is not a terminal (where the line before it is not seen).
void WaitForKey();

// Erases a shown status, restores the terminal's modes and colours, discards
// keys typed ahead and not read (so that the shell never takes them for a
// command) and ends the process with `status`. Prints no text. Files are the
// caller's: close them first.
[[noreturn]] void EndProgram(int status);

}  // namespace console

#endif  // CONSOLE_CONSOLE_H_
