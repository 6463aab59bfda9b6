// The Windows console and the standard streams through their handles. On a
// console: the input mode is cut to processed input with window events (no
// line input, no echo; Ctrl+C and Ctrl+Break stay signals), key events are
// read with ReadConsoleInputW and handed on as the bytes a terminal would
// send (console_key_events.h), the output on the console is drawn through
// the console's functions as UTF-16 (console_drawing_windows.h: the wrap
// held at the margin as terminals do, no control sequence reaches the
// console), colours are console attributes, and both code pages are UTF-8. The screen is standard output, or error output when only that is the
// console. Modes, code pages and the attribute come back at a normal end, in
// EndProgram and in the control handler (see platform.h).
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/console_drawing_windows.h"
#include "platform/console_key_events.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace platform {

static_assert(kVirtualKeyBack == VK_BACK && kVirtualKeyTab == VK_TAB &&
              kVirtualKeyReturn == VK_RETURN && kVirtualKeyShift == VK_SHIFT &&
              kVirtualKeyControl == VK_CONTROL && kVirtualKeyMenu == VK_MENU &&
              kVirtualKeyCapital == VK_CAPITAL && kVirtualKeyEscape == VK_ESCAPE &&
              kVirtualKeyEnd == VK_END && kVirtualKeyHome == VK_HOME &&
              kVirtualKeyLeft == VK_LEFT && kVirtualKeyUp == VK_UP &&
              kVirtualKeyRight == VK_RIGHT && kVirtualKeyDown == VK_DOWN &&
              kVirtualKeyInsert == VK_INSERT && kVirtualKeyDelete == VK_DELETE);

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;
constexpr DWORD kLargestWrite = 1u << 20;
constexpr DWORD kPeekedEvents = 64;
constexpr WORD kDefaultAttribute = 7;  // light grey on black

HANDLE Input() {
  static const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  return handle;
}

HANDLE Output() {
  static const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle;
}

HANDLE ErrorOutput() {
  static const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle;
}

// The console's screen: through standard output, else through error output.
HANDLE Screen() {
  return OutputIsTerminal() || !ErrorOutputIsTerminal() ? Output() : ErrorOutput();
}

bool prepared = false;
// Read by the control handler's thread: each value is written before the
// flag that says it is there.
DWORD saved_input_mode = 0;
DWORD saved_screen_mode = 0;
UINT saved_input_code_page = 0;
UINT saved_output_code_page = 0;
WORD saved_attribute = 0;
std::atomic<bool> input_mode_saved{false};
std::atomic<bool> screen_mode_saved{false};
std::atomic<bool> code_pages_saved{false};
std::atomic<bool> attribute_saved{false};
std::atomic<bool> attribute_changed{false};
// The cursor's visibility before a line was edited, and whether the console
// shows it for the editor now.
std::atomic<bool> cursor_was_visible{true};
std::atomic<bool> cursor_changed{false};

// What RestoreTerminal writes (SetRestoreBytes).
constexpr size_t kRestoreBytesLimit = 64;
char restore_bytes[kRestoreBytesLimit];
std::atomic<size_t> restore_length{0};
std::atomic<int> restore_stream{1};

// Held by every write and by the restore: once the control handler's thread
// has written the restore bytes, the program's thread writes nothing more
// before the process ends (no status after the shell's prompt).
CRITICAL_SECTION& TheWriteLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return *lock;
}

void WriteUnlocked(HANDLE handle, const char* data, size_t size) {
  const bool console = (handle == Output() && OutputIsTerminal()) ||
                       (handle == ErrorOutput() && ErrorOutputIsTerminal());
  // Erasures in the console's own colours.
  const WORD erase_attribute = attribute_saved ? saved_attribute : kDefaultAttribute;
  if (console && DrawOnConsole(handle, ByteString(data, size), erase_attribute)) return;
  size_t done = 0;
  while (done < size) {
    DWORD chunk = size - done > kLargestWrite ? kLargestWrite : static_cast<DWORD>(size - done);
    DWORD written = 0;
    if (!WriteFile(handle, data + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

void WriteAll(HANDLE handle, const char* data, size_t size) {
  EnterCriticalSection(&TheWriteLock());
  WriteUnlocked(handle, data, size);
  LeaveCriticalSection(&TheWriteLock());
}

// Bytes of key events read and not taken yet, and a character typed half.
ByteString pending_bytes;
KeyEventState key_state;

ConsoleKeyEvent EventOf(const KEY_EVENT_RECORD& record) {
  ConsoleKeyEvent event;
  event.key_down = record.bKeyDown != 0;
  event.repeat_count = record.wRepeatCount;
  event.virtual_key = record.wVirtualKeyCode;
  event.character = static_cast<char16_t>(record.uChar.UnicodeChar);
  return event;
}

void RestoreAtExit() { RestoreTerminal(); }

bool SetCursorVisible(bool visible) {
  CONSOLE_CURSOR_INFO information;
  if (!GetConsoleCursorInfo(Screen(), &information)) return false;
  information.bVisible = visible ? TRUE : FALSE;
  return SetConsoleCursorInfo(Screen(), &information) != 0;
}

// Ranges of characters that take two cells (East Asian wide and full-width
// forms, emoji) and none (combining marks, zero-width characters).
struct Range {
  uint32_t first;
  uint32_t last;
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], uint32_t code_point) {
  for (const Range& range : ranges) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

}  // namespace

bool InputIsTerminal() {
  static const bool is_console = [] {
    DWORD mode;
    return GetConsoleMode(Input(), &mode) != 0;
  }();
  return is_console;
}

bool OutputIsTerminal() {
  static const bool is_console = [] {
    CONSOLE_SCREEN_BUFFER_INFO information;
    return GetConsoleScreenBufferInfo(Output(), &information) != 0;
  }();
  return is_console;
}

bool ErrorOutputIsTerminal() {
  static const bool is_console = [] {
    CONSOLE_SCREEN_BUFFER_INFO information;
    return GetConsoleScreenBufferInfo(ErrorOutput(), &information) != 0;
  }();
  return is_console;
}

void WriteOutput(const ByteString& bytes) { WriteAll(Output(), bytes.data(), bytes.size()); }

void WriteErrorOutput(const ByteString& bytes) {
  WriteAll(ErrorOutput(), bytes.data(), bytes.size());
}

// The console's code pages are UTF-8 while the programs run.
bool LocaleIsUtf8() { return true; }

int ReadInputByte() {
  unsigned char byte;
  DWORD count = 0;
  if (!ReadFile(Input(), &byte, 1, &count, nullptr) || count != 1) return -1;
  return byte;
}

void PrepareTerminal() {
  if (prepared) return;
  prepared = true;
  InstallInterruptHandlers();
  if (InputIsTerminal() && GetConsoleMode(Input(), &saved_input_mode)) {
    DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS |
                 (saved_input_mode & ENABLE_QUICK_EDIT_MODE);
    input_mode_saved = SetConsoleMode(Input(), mode) != 0;
  }
  if (!InputIsTerminal() && !OutputIsTerminal() && !ErrorOutputIsTerminal()) return;
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(Screen(), &information)) {
    saved_attribute = information.wAttributes;
    attribute_saved = true;
  }
  if (GetConsoleMode(Screen(), &saved_screen_mode)) {
    // No wrap of the console's own: the drawing wraps as terminals do.
    DWORD mode = ENABLE_PROCESSED_OUTPUT;
    screen_mode_saved = SetConsoleMode(Screen(), mode) != 0;
  }
  saved_input_code_page = GetConsoleCP();
  saved_output_code_page = GetConsoleOutputCP();
  code_pages_saved = saved_input_code_page != 0 && saved_output_code_page != 0;
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  std::atexit(RestoreAtExit);
  SetTerminalRestorer(RestoreTerminal);
}

void RestoreTerminal() {
  // Taken for good: the process ends after a restore, and only this thread
  // may write until then.
  EnterCriticalSection(&TheWriteLock());
  // The bytes first, while the screen is drawn as during the run.
  size_t length = restore_length.exchange(0);
  WriteUnlocked(restore_stream == 2 ? ErrorOutput() : Output(), restore_bytes, length);
  if (attribute_changed.exchange(false) && attribute_saved) {
    SetConsoleTextAttribute(Output(), saved_attribute);
  }
  if (cursor_changed.exchange(false)) SetCursorVisible(cursor_was_visible);
  if (input_mode_saved) {
    // Keys typed ahead and not read would reach the shell as a command.
    FlushConsoleInputBuffer(Input());
    SetConsoleMode(Input(), saved_input_mode);
  }
  if (screen_mode_saved) SetConsoleMode(Screen(), saved_screen_mode);
  if (code_pages_saved) {
    SetConsoleCP(saved_input_code_page);
    SetConsoleOutputCP(saved_output_code_page);
  }
}

void SetRestoreBytes(int stream, const ByteString& bytes) {
  restore_length = 0;
  size_t length = bytes.size() < kRestoreBytesLimit ? bytes.size() : kRestoreBytesLimit;
  memcpy(restore_bytes, bytes.data(), length);
  restore_stream = stream == 2 ? 2 : 1;
  restore_length = length;
}

// A Windows console is never stopped and continued.
unsigned ContinueCount() { return 0; }

bool SetTerminalAttribute(int attribute) {
  if (!SetConsoleTextAttribute(Output(), static_cast<WORD>(attribute))) return false;
  attribute_changed = true;
  return true;
}

// The console tells the cursor's visibility itself: no query goes to the
// terminal, whose answer would land in the input.
bool ShowCursorForEditing(bool editing) {
  if (editing) {
    CONSOLE_CURSOR_INFO information;
    if (!GetConsoleCursorInfo(Screen(), &information)) return false;
    cursor_was_visible = information.bVisible != 0;
    if (!information.bVisible && SetCursorVisible(true)) cursor_changed = true;
  } else if (cursor_changed.exchange(false)) {
    SetCursorVisible(cursor_was_visible);
  }
  return true;
}

bool TerminalMarksPastes() { return false; }

int CharacterWidth(uint32_t code_point) {
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return -1;
  if (InRanges(kZeroWidth, code_point)) return 0;
  return InRanges(kWide, code_point) ? 2 : 1;
}

// Lines wrap at the buffer's width; the window shows its rows.
int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(Screen(), &information) && information.dwSize.X > 0) {
    return information.dwSize.X;
  }
  return kDefaultColumns;
}

int TerminalRows() {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(Screen(), &information) &&
      information.srWindow.Bottom >= information.srWindow.Top) {
    return information.srWindow.Bottom - information.srWindow.Top + 1;
  }
  return kDefaultRows;
}

bool TerminalInputWaiting() {
  if (!pending_bytes.empty()) return true;
  INPUT_RECORD records[kPeekedEvents];
  DWORD count = 0;
  if (!PeekConsoleInputW(Input(), records, kPeekedEvents, &count)) return false;
  KeyEventState state = key_state;
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    if (!KeyEventBytes(EventOf(records[i].Event.KeyEvent), &state).empty()) return true;
  }
  return false;
}

int ReadTerminalByte(int timeout_ms) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (!pending_bytes.empty()) {
      int byte = static_cast<unsigned char>(pending_bytes[0]);
      pending_bytes.erase(0, 1);
      return byte;
    }
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      ULONGLONG elapsed = GetTickCount64() - start;
      if (elapsed >= static_cast<ULONGLONG>(timeout_ms)) return kTimedOut;
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeout_ms) - elapsed);
    }
    DWORD waited = WaitForSingleObject(Input(), wait);
    if (waited == WAIT_TIMEOUT) return kTimedOut;
    if (waited != WAIT_OBJECT_0) return kInputEnded;
    // One event at a time, so that later keys stay in the console's input.
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(Input(), &record, 1, &count)) return kInputEnded;
    if (count == 0) continue;
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) return kWindowResized;
    if (record.EventType == KEY_EVENT) {
      pending_bytes += KeyEventBytes(EventOf(record.Event.KeyEvent), &key_state);
    }
  }
}

}  // namespace platform
