// UTF-8 names as the UTF-16 names the wide Windows calls take.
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

}  // namespace platform

#endif  // PLATFORM_WIDE_NAMES_WINDOWS_H_
