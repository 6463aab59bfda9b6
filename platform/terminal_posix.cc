// The terminal through termios and the standard streams through read and
// write. Raw mode is switched with TCSANOW so that keys typed ahead are kept.
#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/terminal.h"

namespace platform {

namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kErrorOutput = 2;
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;
// SetRestoreBytes cuts longer bytes to this many; for example, 100 bytes given keep only the first
// 64.
constexpr size_t kRestoreBytesLimit = 64;

// Read by the signal handlers: written before they are installed.
struct termios saved_modes;
// saved_modes with ICRNL, IXON, ICANON, ECHO and IEXTEN cleared and VMIN 1, VTIME 0, so that a
// read returns as soon as one byte arrives.
struct termios raw_modes;
volatile sig_atomic_t modes_saved = 0;
volatile sig_atomic_t window_resized = 0;
volatile sig_atomic_t resumed = 0;
volatile sig_atomic_t continue_count = 0;
char restore_bytes[kRestoreBytesLimit];
// SetRestoreBytes sets this to 0 before copying and to the length after, so a signal arriving in
// between writes nothing rather than half-copied bytes.
volatile sig_atomic_t restore_length = 0;
volatile sig_atomic_t restore_stream = kOutput;
bool prepared = false;

// Uses only write, so the signal handlers may call it. EINTR is retried; any other error or a
// zero-byte write drops the rest. For example, 10 bytes of which write takes 4 go on with 6 bytes
// from data + 4.
void WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// Modes are set and input flushed only while our process group owns the terminal, so a run in the
// background leaves the terminal as the foreground job has it.
bool InForeground() { return tcgetpgrp(kInput) == getpgrp(); }

void ApplyRawModes() {
  if (modes_saved && InForeground()) tcsetattr(kInput, TCSANOW, &raw_modes);
}

void SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// The terminal's own modes and the restore bytes (async-signal-safe).
void PutTerminalBack() {
  if (modes_saved) tcsetattr(kInput, TCSANOW, &saved_modes);
  // The length is taken and zeroed before writing, so a second restore (the atexit one after a
  // fatal signal) writes no bytes again.
  size_t length = static_cast<size_t>(restore_length);
  restore_length = 0;
  WriteAll(restore_stream, restore_bytes, length);
}

// Ctrl+Z: stop with the terminal's own modes; raw again once continued.
void OnSuspend(int) {
  int saved_errno = errno;
  PutTerminalBack();
  // The default action is put back and SIGTSTP unblocked (it is blocked while its own handler
  // runs), so raise really stops the process; raise returns once it is continued.
  SetHandler(SIGTSTP, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  // Continued.
  SetHandler(SIGTSTP, OnSuspend);
  ApplyRawModes();
  resumed = 1;
  continue_count = continue_count + 1;
  errno = saved_errno;
}

// Continued after any stop (also one not from the keyboard).
void OnContinue(int) {
  int saved_errno = errno;
  ApplyRawModes();
  resumed = 1;
  continue_count = continue_count + 1;
  errno = saved_errno;
}

void OnResize(int) { window_resized = 1; }

void RestoreAtExit() { RestoreTerminal(); }

// A SIGTSTP that whoever started us ignores stays ignored, so Ctrl+Z cannot stop such a run.
bool IsIgnored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

bool InputIsTerminal() {
  // Asked once and kept for the rest of the run.
  static const bool is_terminal = isatty(kInput) == 1;
  return is_terminal;
}

bool OutputIsTerminal() {
  static const bool is_terminal = isatty(kOutput) == 1;
  return is_terminal;
}

bool ErrorOutputIsTerminal() {
  static const bool is_terminal = isatty(kErrorOutput) == 1;
  return is_terminal;
}

void WriteOutput(const ByteString& bytes) { WriteAll(kOutput, bytes.data(), bytes.size()); }

void WriteErrorOutput(const ByteString& bytes) {
  WriteAll(kErrorOutput, bytes.data(), bytes.size());
}

bool LocaleIsUtf8() {
  // Reflects LC_CTYPE as set by PrepareTerminal; before that call it is the C locale's set.
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

int ReadInputByte() {
  for (;;) {
    unsigned char byte;
    ssize_t count = read(kInput, &byte, 1);
    if (count == 1) return byte;
    // EINTR retries; end of input (0) and other errors both give -1.
    if (count < 0 && errno == EINTR) continue;
    return -1;
  }
}

void PrepareTerminal() {
  if (prepared) return;
  prepared = true;
  // Before the first byte goes out: a closed output must not end the run.
  InstallInterruptHandlers();
  setlocale(LC_CTYPE, "");
  // With no terminal at all, no stop, continue or resize handling and no atexit restore is set up.
  if (!InputIsTerminal() && !OutputIsTerminal() && !ErrorOutputIsTerminal()) return;
  if (InputIsTerminal() && tcgetattr(kInput, &saved_modes) == 0) {
    raw_modes = saved_modes;
    // With ICRNL off, Enter arrives as CR (13); with IXON off, Ctrl+S and Ctrl+Q reach the
    // program. ISIG and OPOST stay set, so Ctrl+C still signals and newlines are still translated
    // on output.
    raw_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    raw_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;
    modes_saved = 1;
  }
  // Registered even when only an output is a terminal, so the restore bytes are still written at
  // exit.
  std::atexit(RestoreAtExit);
  SetTerminalRestorer(RestoreTerminal);
  if (!IsIgnored(SIGTSTP)) SetHandler(SIGTSTP, OnSuspend);
  SetHandler(SIGCONT, OnContinue);
  SetHandler(SIGWINCH, OnResize);
  // Raw mode comes last, after the handlers; if it fails, modes_saved is cleared so no restore
  // touches the modes.
  if (modes_saved && tcsetattr(kInput, TCSANOW, &raw_modes) != 0) modes_saved = 0;
}

void RestoreTerminal() {
  // Keys typed ahead and not read would reach the shell as a command.
  if (modes_saved && InForeground()) tcflush(kInput, TCIFLUSH);
  PutTerminalBack();
}

void SetRestoreBytes(int stream, const ByteString& bytes) {
  restore_length = 0;
  size_t length = bytes.size() < kRestoreBytesLimit ? bytes.size() : kRestoreBytesLimit;
  memcpy(restore_bytes, bytes.data(), length);
  // Any stream other than 2 means standard output.
  restore_stream = stream == kErrorOutput ? kErrorOutput : kOutput;
  restore_length = static_cast<sig_atomic_t>(length);
}

unsigned ContinueCount() { return static_cast<unsigned>(continue_count); }

bool SetTerminalAttribute(int) { return false; }

bool ShowCursorForEditing(bool) { return false; }

bool TerminalMarksPastes() { return true; }

// wcwidth follows the locale set in PrepareTerminal and gives -1 for a character that cannot be
// shown.
int CharacterWidth(uint32_t code_point) { return wcwidth(static_cast<wchar_t>(code_point)); }

int TerminalColumns() {
  struct winsize size;
  // The size is read from output when it is a terminal, else from input.
  int fd = OutputIsTerminal() ? kOutput : kInput;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

int TerminalRows() {
  struct winsize size;
  int fd = OutputIsTerminal() ? kOutput : kInput;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return kDefaultRows;
}

bool TerminalInputWaiting() {
  struct pollfd input = {kInput, POLLIN, 0};
  return poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
}

int ReadTerminalByte(int timeout_ms) {
  // The signals that ask for a redraw reach us only inside pselect, so that
  // none is lost between the test of the flag and the wait.
  sigset_t redraw_signals, previous;
  sigemptyset(&redraw_signals);
  sigaddset(&redraw_signals, SIGWINCH);
  sigaddset(&redraw_signals, SIGCONT);
  sigprocmask(SIG_BLOCK, &redraw_signals, &previous);
  int result = kInputEnded;
  for (;;) {
    // Tested before the resize flag and clears it too: the redraw after a resume covers a resize
    // as well.
    if (resumed) {
      resumed = 0;
      window_resized = 0;
      result = kResumed;
      break;
    }
    if (window_resized) {
      window_resized = 0;
      result = kWindowResized;
      break;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(kInput, &readable);
    // For example, 1500 ms gives 1 s and 500000000 ns; a negative timeout passes no timespec, so
    // pselect waits forever.
    struct timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int ready = pselect(kInput + 1, &readable, nullptr, nullptr,
                        timeout_ms < 0 ? nullptr : &timeout, &previous);
    // A handler ran during the wait: loop to test the flags it may have set.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      result = kTimedOut;
      break;
    }
    if (ready < 0) break;
    unsigned char byte;
    ssize_t count = read(kInput, &byte, 1);
    // A count of 0 (end of input) or another error leaves result at kInputEnded.
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count == 1) result = byte;
    break;
  }
  // Every path out of the loop puts the caller's signal mask back.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace platform
