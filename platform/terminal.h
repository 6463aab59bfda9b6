// The standard streams and the terminal behind them: every terminal call of
// the library lives in terminal_posix.cc (a terminal with control sequences)
// and terminal_windows.cc (the Windows console). When standard input is a
// terminal it is switched to raw mode on first use and stays so for the rest
// of the run; its original modes come back at a normal end, in EndProgram, on
// a fatal signal (see platform.h) and while the program is suspended (Ctrl+Z).
#ifndef PLATFORM_TERMINAL_H_
#define PLATFORM_TERMINAL_H_

#include <cstdint>

#include "platform/bytes.h"

namespace platform {

// True when standard input / output / error output is a terminal (asked
// once).
bool InputIsTerminal();
bool OutputIsTerminal();
bool ErrorOutputIsTerminal();

// Writes all of `bytes` to standard output (error output) in one call where
// the system allows, looping on short writes. A failure ends the write
// silently.
void WriteOutput(const ByteString& bytes);
void WriteErrorOutput(const ByteString& bytes);

// True when the locale's character set (see PrepareTerminal) is UTF-8.
bool LocaleIsUtf8();

// The next byte of standard input, or -1 at its end or on an error.
int ReadInputByte();

// On the first call: installs the signal handling of platform.h and sets
// the locale's character type from the environment. When standard input is a terminal: saves the terminal's modes, switches to
// raw mode (no line buffering, no echo, no flow control, CR kept; signal keys
// and output processing kept) without dropping keys typed already, and
// arranges the restore. When any standard stream is a terminal: follows
// stops and continuations (ContinueCount, kResumed). Does nothing on later
// calls.
void PrepareTerminal();

// At the program's end (or on a fatal signal): discards the keys typed
// ahead that nobody read, so that the shell never runs them, puts the
// terminal's saved modes back and writes the bytes given to SetRestoreBytes,
// once (async-signal-safe). Does nothing else when the terminal was never
// prepared. A stop (Ctrl+Z) puts the modes back and writes the bytes but
// keeps the keys.
void RestoreTerminal();

// Makes `attribute` (foreground + 16 x background, colour bits 1 blue, 2 green,
// 4 red, 8 bright) the attribute of all later output, where the terminal keeps
// one of its own; RestoreTerminal puts the attribute found back. Returns true
// then; false where colours are control sequences in the output, which the
// caller writes.
bool SetTerminalAttribute(int attribute);

// With `editing`: shows the cursor for a line being edited; without: puts
// its visibility back as it was before. Only where the console keeps the
// cursor's visibility as state of its own (the Windows console), which is
// read there, never asked of the terminal by a query; RestoreTerminal puts
// it back too. Returns true then; false where the cursor is shown by a
// control sequence in the output, which the caller writes.
bool ShowCursorForEditing(bool editing);

// True where the terminal marks pasted text when asked by a control
// sequence (bracketed paste); false where pastes come as key events (the
// Windows console).
bool TerminalMarksPastes();

// The screen cells a character takes on the terminal: 0, 1 or 2; -1 when it
// cannot be shown.
int CharacterWidth(uint32_t code_point);

// Bytes (at most 64) that RestoreTerminal writes to `stream` (1 standard
// output, 2 error output): a status erased, the terminal's colours as they
// were.
// Empty bytes write nothing. A restore uses them up; set them again after a
// continuation.
void SetRestoreBytes(int stream, const ByteString& bytes);

// The number of continuations after a stop (Ctrl+Z and fg, SIGSTOP and
// SIGCONT) since the terminal was prepared.
unsigned ContinueCount();

// The terminal's column and row counts, read afresh; 80 and 25 when unknown.
int TerminalColumns();
int TerminalRows();

// True when a byte from the terminal can be read at once.
bool TerminalInputWaiting();

// The bytes the Esc key arrives as where keys come as console events (the
// Windows console): key 27 in CSI-u form, not ESC alone, which with the key
// after it would read as Alt with that key. The key grammar reads them as
// Esc on every system.
constexpr char kEscapeKeyBytes[] = "\x1b[27u";

// Results of ReadTerminalByte besides a byte 0..255.
constexpr int kTimedOut = -1;       // no byte within the time given
constexpr int kInputEnded = -2;     // end of input or an error
constexpr int kWindowResized = -3;  // the window's size changed
constexpr int kResumed = -4;        // the program continued after a stop; what
                                    // the screen shows is not known

// Waits for the next byte from the terminal, at most `timeout_ms`
// milliseconds (forever when negative), sleeping while it waits. Reads a
// single byte, so later keys stay pending in the terminal.
int ReadTerminalByte(int timeout_ms);

}  // namespace platform

#endif  // PLATFORM_TERMINAL_H_
