// Drawing on a Windows console screen buffer through the console's own
// functions, never through control sequences in the output.
#ifndef PLATFORM_CONSOLE_DRAWING_WINDOWS_H_
#define PLATFORM_CONSOLE_DRAWING_WINDOWS_H_

#include <windows.h>

#include "platform/bytes.h"

namespace platform {

// Draws `bytes` (UTF-8 text with the dialogue's control bytes and
// sequences, console_drawing.h) on the screen buffer `screen` as a terminal
// would show them: characters written as UTF-16 with WriteConsoleW in the
// current attribute, wrapping before a character that does not fit and
// holding the cursor at the right margin after the last cell of a row (the
// next character wraps); the cursor placed with SetConsoleCursorPosition;
// erasures filled with blanks in `erase_attribute` (the console's own
// colours). The screen's output mode must not wrap by itself. Returns false,
// drawing nothing, when `screen` is no console.
bool DrawOnConsole(HANDLE screen, const ByteString& bytes, WORD erase_attribute);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_DRAWING_WINDOWS_H_
