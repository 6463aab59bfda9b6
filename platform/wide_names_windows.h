// UTF-8 names as the UTF-16 names the wide Windows calls take, and what
// those calls tell of a name: its full path, its file information.
#ifndef PLATFORM_WIDE_NAMES_WINDOWS_H_
#define PLATFORM_WIDE_NAMES_WINDOWS_H_

#include <windows.h>

#include <string>

#include "platform/bytes.h"

namespace platform {

// Converts `name`, refusing an empty name, a zero byte and bytes that are no
// valid UTF-8. Returns true and sets *wide on success.
inline bool WideName(const ByteString& name, std::wstring* wide) {
  if (name.empty() || name.find('\0') != ByteString::npos || name.size() > 0x7FFFFFFF) return false;
  int size = static_cast<int>(name.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->assign(static_cast<size_t>(length), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide->data(),
                             length) == length;
}

// At most `size` bytes from the start of `text`, not ending inside a UTF-8
// character.
inline ByteString CutAtCharacter(const ByteString& text, size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// The full path of `wide` (joined to the current folder). Returns true and
// sets *full on success.
inline bool FullWideName(const std::wstring& wide, std::wstring* full) {
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  full->assign(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full->data(), nullptr);
  if (size == 0 || size >= full->size()) return false;
  full->resize(size);
  return true;
}

// Opens `wide` with `access` (no reading of its bytes) and `flags`, shared
// every way, and reads its file information. Returns true and sets
// *information on success.
inline bool ReadNameInformation(const std::wstring& wide, DWORD access, DWORD flags,
                                BY_HANDLE_FILE_INFORMATION* information) {
  HANDLE file = CreateFileW(wide.c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool read = GetFileInformationByHandle(file, information) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return read;
}

}  // namespace platform

#endif  // PLATFORM_WIDE_NAMES_WINDOWS_H_
