// Files on Windows: handles from CreateFileW with UTF-16 names, positioned
// reads and writes through OVERLAPPED offsets, the commit by a write-through
// MoveFileExW. Every file is shared for reading, writing and deletion, as
// POSIX files are, so that a temporary file can be removed while open.
#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/wide_names_windows.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLargestTransfer = 1u << 30;
constexpr int kTemporaryNameTries = 100;
constexpr int kReadOnlyBits = 0444;
constexpr int kReadWriteBits = 0666;

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle AsFileHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

// A security descriptor that grants the current user alone full access and
// inherits nothing from the folder. Returns nullptr when it cannot be made;
// free with LocalFree.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  bool have_user = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  CloseHandle(token);
  if (!have_user) return nullptr;
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid_text)) {
    return nullptr;
  }
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

// Creates `name` (which must not exist) for reading and writing. Permission
// bits that leave out group and others give the owner-only descriptor; the
// others the folder's inherited one.
HANDLE CreateNewFile(const std::wstring& name, int mode) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if ((mode & 077) == 0) {
    attributes.lpSecurityDescriptor = OwnerOnlyDescriptor();
    if (attributes.lpSecurityDescriptor == nullptr) return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, &attributes,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  return file;
}

// Six letters and digits that differ from call to call.
ByteString UniqueSuffix() {
  static uint64_t state = [] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t process = GetCurrentProcessId();
    return static_cast<uint64_t>(now.QuadPart) ^ (process << 32);
  }();
  state = state * 6364136223846793005u + 1442695040888963407u;
  const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  ByteString suffix;
  uint64_t bits = state >> 16;
  for (int i = 0; i < 6; ++i, bits /= 36) suffix += kDigits[bits % 36];
  return suffix;
}

// ".BASE.tmpXXXXXX" beside `final_name`, the X's fresh on every call; empty
// for a name without a file name.
ByteString FreshName(const ByteString& final_name) {
  ByteString folder = FolderOf(final_name);
  ByteString base = final_name.substr(folder.size());
  if (base.empty()) return ByteString();
  return folder + "." + CutAtCharacter(base, 200) + ".tmp" + UniqueSuffix();
}

bool ReadAt(HANDLE file, char* data, DWORD size, int64_t offset, DWORD* done) {
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (ReadFile(file, data, size, done, offset == kStreamOffset ? nullptr : &place)) return true;
  *done = 0;
  // An offset past the end, or a pipe whose writer has closed it.
  return GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE;
}

}  // namespace

FileHandle OpenFile(const ByteString& name, FileAccess access, int mode) {
  std::wstring wide;
  if (!WideName(name, &wide)) {
    SetLastError(name.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return kNoFile;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  switch (access) {
    case FileAccess::kReadWriteExisting:
      file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case FileAccess::kReadWriteNew: file = CreateNewFile(wide, mode); break;
    case FileAccess::kReadOnly:
      file = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case FileAccess::kWriteTruncate:
      // Opened, then cut: an existing file keeps its security and attributes.
      file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE && !SetEndOfFile(file)) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
      }
      break;
  }
  return AsFileHandle(file);
}

FileHandle CreateTemporaryFile(const ByteString& final_name, int mode,
                               ByteString* temporary_name) {
  if (final_name.empty() || final_name.find('\0') != ByteString::npos ||
      IsPathSeparator(final_name.back())) {
    // What the system says of such a final name.
    SetLastError(final_name.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return kNoFile;
  }
  // Always named (Windows has no unnamed files), beside the final file, so
  // that the move stays on one volume.
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    ByteString name = FreshName(final_name);
    std::wstring wide;
    if (!WideName(name, &wide)) return kNoFile;
    HANDLE file = CreateNewFile(wide, mode);
    if (file != INVALID_HANDLE_VALUE) {
      *temporary_name = name;
      return AsFileHandle(file);
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return kNoFile;
  }
  return kNoFile;
}

// The temporary files here always have a name.
bool NameTemporaryFile(FileHandle, const ByteString&, ByteString*) { return false; }

// Gives the file `name` a fresh hidden name beside it by `place` (a link or
// a move from the old wide name to the new one), trying other names while
// one is taken. Stores the name in *fresh_name; false when none can be had.
template <typename Place>
bool PlaceAtFreshName(const ByteString& name, ByteString* fresh_name, Place place) {
  std::wstring wide;
  if (!WideName(name, &wide)) return false;
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    ByteString fresh = FreshName(name);
    std::wstring wide_fresh;
    if (!WideName(fresh, &wide_fresh)) return false;
    if (place(wide, wide_fresh)) {
      *fresh_name = fresh;
      return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool LinkToFreshName(const ByteString& name, ByteString* link_name) {
  return PlaceAtFreshName(name, link_name, [](const std::wstring& from, const std::wstring& to) {
    return CreateHardLinkW(to.c_str(), from.c_str(), nullptr) != 0;
  });
}

bool MoveToFreshName(const ByteString& name, ByteString* new_name) {
  return PlaceAtFreshName(name, new_name, [](const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  });
}

// MoveFileExW replaces neither a folder nor a read-only file, nor one that
// we may not delete or that another program holds without sharing deletion.
bool CanReplace(const ByteString& name) {
  std::wstring wide;
  if (!WideName(name, &wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const DWORD refused =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & refused) != 0) return false;
  HANDLE file = CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool disk_file = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return disk_file;
}

bool NameExists(const ByteString& name) {
  std::wstring wide;
  return WideName(name, &wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t ReadFileAt(FileHandle file, char* data, int64_t size, int64_t offset) {
  int64_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<int64_t>(size - done, kLargestTransfer));
    DWORD count = 0;
    const int64_t at = offset == kStreamOffset ? kStreamOffset : offset + done;
    if (!ReadAt(AsHandle(file), data + done, chunk, at, &count)) return -1;
    if (count == 0) break;
    done += count;
  }
  return done;
}

int64_t WriteFileAt(FileHandle file, const char* data, int64_t size, int64_t offset) {
  int64_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<int64_t>(size - done, kLargestTransfer));
    OVERLAPPED place = {};
    place.Offset = static_cast<DWORD>(offset + done);
    place.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD count = 0;
    OVERLAPPED* at = offset == kStreamOffset ? nullptr : &place;
    if (!WriteFile(AsHandle(file), data + done, chunk, &count, at) || count == 0) break;
    done += count;
  }
  return done;
}

int64_t FileSize(FileHandle file) {
  // Folders cannot be opened here; pipes and devices have no size.
  if (GetFileType(AsHandle(file)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(file), &size)) return -1;
  return size.QuadPart;
}

bool ReadFileStamp(FileHandle file, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(AsHandle(file), &information)) return false;
  stamp->size = (static_cast<int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  // Ticks of 100 ns.
  int64_t ticks = (static_cast<int64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                  information.ftLastWriteTime.dwLowDateTime;
  stamp->modified_ns = ticks * 100;
  stamp->device = information.dwVolumeSerialNumber;
  stamp->inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                 information.nFileIndexLow;
  // The change time where the file system keeps one (NTFS does; FAT not).
  FILE_BASIC_INFO times;
  if (GetFileInformationByHandleEx(AsHandle(file), FileBasicInfo, &times, sizeof times)) {
    stamp->changed_ns = times.ChangeTime.QuadPart * 100;
  }
  return true;
}

bool IsRegularFile(FileHandle file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileType(AsHandle(file)) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(AsHandle(file), &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// True when the file `wide` names is owned by the user this process runs as.
bool OwnedByUs(const std::wstring& wide) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = false;
  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    ours = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner);
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return ours;
}

// True when the file `wide` names has no second name (one hard link).
bool HasOneName(const std::wstring& wide) {
  HANDLE file = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool one = GetFileInformationByHandle(file, &information) != 0 &&
                   information.nNumberOfLinks == 1;
  CloseHandle(file);
  return one;
}

// Windows keeps no permission bits: a read-only file reads as 0444, any
// other file as 0666, and a file replaced keeps the folder's security. A
// link (a reparse point) or a folder is no regular file.
int OwnFilePermissions(const ByteString& name) {
  std::wstring wide;
  if (!WideName(name, &wide)) return -1;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !OwnedByUs(wide) || !HasOneName(wide)) {
    return -1;
  }
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? kReadOnlyBits : kReadWriteBits;
}

// No umask on Windows.
int NewFileMode(int mode) { return mode & 07777; }

// FlushFileBuffers writes all and waits; the final SyncFile does that once.
void StartWriteBack(FileHandle, int64_t, int64_t) {}

bool SyncFile(FileHandle file) { return FlushFileBuffers(AsHandle(file)) != 0; }

bool CloseFile(FileHandle file) { return CloseHandle(AsHandle(file)) != 0; }

bool RenameFile(const ByteString& from, const ByteString& to) {
  std::wstring wide_from, wide_to;
  return WideName(from, &wide_from) && WideName(to, &wide_to) &&
         MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const ByteString& name) {
  std::wstring wide;
  return WideName(name, &wide) && DeleteFileW(wide.c_str()) != 0;
}

// MoveFileExW cannot swap two names.
Exchange ExchangeFiles(const ByteString&, const ByteString&) { return Exchange::kUnsupported; }

bool IsPathSeparator(char byte) { return byte == '/' || byte == '\\'; }

}  // namespace platform
