#include "platform/console_drawing_windows.h"

#include <string>

#include "platform/console_drawing.h"
#include "platform/terminal.h"

namespace platform {

namespace {

constexpr wchar_t kReplacementCharacter = 0xFFFD;
constexpr int kTabStop = 8;

// Where drawing stands: the cell and whether the cursor waits at the right
// margin (the last cell of its row written; the next character wraps).
// Kept between writes; a cursor moved by anyone else ends the wait.
struct Pen {
  COORD at{0, 0};
  bool at_margin = false;
};
Pen pen;

// The code point of the UTF-8 character at `*at` (moved past it);
// U+FFFD for a byte that starts none.
uint32_t NextCodePoint(const ByteString& text, size_t* at) {
  const unsigned char lead = static_cast<unsigned char>(text[*at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return lead < 0x80 ? lead : kReplacementCharacter;
  }
  uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return kReplacementCharacter;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  *at += length;
  return code_point;
}

void AppendUtf16(uint32_t code_point, std::wstring* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<wchar_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  out->push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
  out->push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
}

// To the start of the next row; the console scrolls its buffer (and the
// window follows) at the end.
void NewRow(HANDLE screen) {
  SetConsoleCursorPosition(screen, pen.at);
  DWORD written = 0;
  WriteConsoleW(screen, L"\n", 1, &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(screen, &information)) pen.at = information.dwCursorPosition;
  pen.at.X = 0;
  pen.at_margin = false;
}

void WriteRun(HANDLE screen, COORD start, const std::wstring& run) {
  if (run.empty()) return;
  SetConsoleCursorPosition(screen, start);
  DWORD written = 0;
  WriteConsoleW(screen, run.data(), static_cast<DWORD>(run.size()), &written, nullptr);
}

// Characters in rows: each row's part in one write.
void DrawText(HANDLE screen, const ByteString& text, SHORT columns) {
  std::wstring run;
  COORD start = pen.at;
  for (size_t at = 0; at < text.size();) {
    const uint32_t code_point = NextCodePoint(text, &at);
    int width = CharacterWidth(code_point);
    if (width < 0) width = 1;
    if (width > 0 && (pen.at_margin || (pen.at.X + width > columns && pen.at.X > 0))) {
      WriteRun(screen, start, run);
      run.clear();
      NewRow(screen);
      start = pen.at;
    }
    AppendUtf16(code_point, &run);
    if (pen.at.X + width >= columns) {
      pen.at.X = static_cast<SHORT>(columns - 1);
      pen.at_margin = width > 0;
    } else {
      pen.at.X = static_cast<SHORT>(pen.at.X + width);
    }
  }
  WriteRun(screen, start, run);
}

void Fill(HANDLE screen, COORD from, DWORD cells, WORD attribute) {
  DWORD done = 0;
  FillConsoleOutputCharacterW(screen, L' ', cells, from, &done);
  FillConsoleOutputAttribute(screen, attribute, cells, from, &done);
}

void Draw(HANDLE screen, const Drawing& drawing, const CONSOLE_SCREEN_BUFFER_INFO& information,
          WORD erase_attribute) {
  const SHORT columns = information.dwSize.X;
  const SHORT top = information.srWindow.Top;
  switch (drawing.step) {
    case DrawingStep::kText: DrawText(screen, drawing.text, columns); return;
    case DrawingStep::kCarriageReturn: pen.at.X = 0; break;
    case DrawingStep::kLineFeed: NewRow(screen); break;
    case DrawingStep::kBackspace:
      if (!pen.at_margin && pen.at.X > 0) --pen.at.X;
      break;
    case DrawingStep::kTab: {
      const int next = (pen.at.X / kTabStop + 1) * kTabStop;
      pen.at.X = static_cast<SHORT>(next < columns ? next : columns - 1);
      break;
    }
    case DrawingStep::kBell: {
      DWORD written = 0;
      WriteConsoleW(screen, L"\a", 1, &written, nullptr);
      break;
    }
    case DrawingStep::kCursorUp: {
      const int row = pen.at.Y - drawing.count;
      pen.at.Y = static_cast<SHORT>(row < top ? top : row);
      break;
    }
    case DrawingStep::kCursorRight: {
      const int column = pen.at.X + drawing.count;
      pen.at.X = static_cast<SHORT>(column < columns ? column : columns - 1);
      break;
    }
    case DrawingStep::kCursorHome: pen.at = COORD{0, top}; break;
    case DrawingStep::kEraseBelow: {
      // To the end of the window, as a terminal's screen ends there.
      const int bottom = information.srWindow.Bottom >= pen.at.Y ? information.srWindow.Bottom
                                                                 : pen.at.Y;
      Fill(screen, pen.at, static_cast<DWORD>(bottom + 1 - pen.at.Y) * columns - pen.at.X,
           erase_attribute);
      break;
    }
    case DrawingStep::kEraseRight:
      Fill(screen, pen.at, static_cast<DWORD>(columns - pen.at.X), erase_attribute);
      break;
  }
  pen.at_margin = false;
}

}  // namespace

bool DrawOnConsole(HANDLE screen, const ByteString& bytes, WORD erase_attribute) {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (!GetConsoleScreenBufferInfo(screen, &information)) return false;
  const COORD cursor = information.dwCursorPosition;
  if (cursor.X != pen.at.X || cursor.Y != pen.at.Y) pen = Pen{cursor, false};
  for (const Drawing& drawing : DrawingSteps(bytes)) {
    // The window moves with the cursor: its top as it is now.
    GetConsoleScreenBufferInfo(screen, &information);
    Draw(screen, drawing, information, erase_attribute);
  }
  SetConsoleCursorPosition(screen, pen.at);
  return true;
}

}  // namespace platform
