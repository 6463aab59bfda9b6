// What the system says of a failed call on Windows.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

const int kOutOfMemoryError = ERROR_NOT_ENOUGH_MEMORY;

int LastSystemError() { return static_cast<int>(GetLastError()); }

ByteString SystemErrorText(int system_error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(system_error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The system ends its words with a full stop and a line break.
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.')) {
    --length;
  }
  ByteString words;
  if (length > 0) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
    if (size > 0) {
      words.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), words.data(), size, nullptr,
                          nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  return words.empty() ? "Fehler " + DecimalText(system_error) : words;
}

}  // namespace platform
