// What stands at a name on Windows: a reparse point counts as a link, and a
// name that opens as no disk file (NUL, CON, a pipe) as a device.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/wide_names_windows.h"

namespace platform {

// Failures are reported through GetLastError rather than errno.
bool ReadEntryKind(const ByteString& name, EntryKind* kind) {
  if (name.empty()) {
    *kind = EntryKind::kNothing;  // nothing can stand at no name
    return true;
  }
  std::wstring wide;
  if (!WideName(name, &wide)) {
    // Sets an error code so that the caller's LastSystemError has a reason to report.
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // ERROR_PATH_NOT_FOUND comes when a folder on the way is missing; like a missing file, it
    // counts as nothing standing there. Other errors, such as a denied access, return false.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    *kind = EntryKind::kNothing;
    return true;
  }
  // Checked before the folder bit, because a junction carries both bits and must read as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *kind = EntryKind::kSymbolicLink;
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = EntryKind::kFolder;
    return true;
  }
  // The attributes alone do not tell NUL or CON from a file, but GetFileType on an open handle
  // does. Access 0 asks for no read or write rights.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  *kind = type == FILE_TYPE_DISK ? EntryKind::kRegularFile
          : type == FILE_TYPE_PIPE ? EntryKind::kPipe
                                   : EntryKind::kDevice;
  return true;
}

bool ReadEntryIdentity(const ByteString& name, uint64_t* device, uint64_t* inode) {
  std::wstring wide;
  if (!WideName(name, &wide)) return false;
  BY_HANDLE_FILE_INFORMATION information;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, and the reparse flag identifies a link
  // itself rather than its target. The 64-bit index puts the high word above the low one: high 1
  // and low 2 give 0x100000002.
  if (!ReadNameInformation(wide, 0, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           &information)) {
    return false;
  }
  *device = information.dwVolumeSerialNumber;
  *inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

bool AbsoluteName(const ByteString& name, ByteString* absolute) {
  std::wstring wide;
  if (!WideName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::wstring full;
  if (!FullWideName(wide, &full)) return false;
  // Two passes: the first call only measures the UTF-8 size, and the second fills a string of
  // exactly that size. It fails unless the second call writes exactly that many bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), static_cast<int>(full.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  absolute->assign(static_cast<size_t>(bytes), '\0');
  return WideCharToMultiByte(CP_UTF8, 0, full.c_str(), static_cast<int>(full.size()),
                             absolute->data(), bytes, nullptr, nullptr) == bytes;
}

}  // namespace platform
