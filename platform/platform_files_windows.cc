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

bool IsSeparator(char byte) { return byte == '/' || byte == '\\'; }

// The folder part of a name, with its final separator; empty for the current
// one.
ByteString FolderOf(const ByteString& name) {
  size_t end = name.size();
  while (end > 0 && !IsSeparator(name[end - 1])) --end;
  return name.substr(0, end);
}

// At most `size` bytes from the start of `text`, not ending inside a UTF-8
// character.
ByteString CutAtCharacter(const ByteString& text, size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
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
      IsSeparator(final_name.back())) {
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

FileStamp ReadFileStamp(FileHandle file) {
  FileStamp stamp;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(AsHandle(file), &information)) return stamp;
  stamp.size = (static_cast<int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  // Ticks of 100 ns.
  int64_t ticks = (static_cast<int64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                  information.ftLastWriteTime.dwLowDateTime;
  stamp.modified_ns = ticks * 100;
  stamp.device = information.dwVolumeSerialNumber;
  stamp.inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                information.nFileIndexLow;
  // The change time where the file system keeps one (NTFS does; FAT not).
  FILE_BASIC_INFO times;
  if (GetFileInformationByHandleEx(AsHandle(file), FileBasicInfo, &times, sizeof times)) {
    stamp.changed_ns = times.ChangeTime.QuadPart * 100;
  }
  return stamp;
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

bool ReadFolderIdentity(const ByteString& name, FolderIdentity* identity) {
  const ByteString folder = FolderOf(name);
  std::wstring wide;
  if (!WideName(folder.empty() ? ByteString(".") : folder, &wide)) return false;
  // A folder opens as a handle only with the backup semantics.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool read = GetFileInformationByHandle(handle, &information) != 0 &&
                    (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(handle);
  if (!read) return false;
  identity->device = information.dwVolumeSerialNumber;
  identity->inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                    information.nFileIndexLow;
  return true;
}

bool SameEntry(const ByteString& first, const ByteString& second) {
  // Names in one folder are compared as the file system compares them: in
  // any letter case.
  std::wstring one, other;
  const ByteString first_base = first.substr(FolderOf(first).size());
  const ByteString second_base = second.substr(FolderOf(second).size());
  if (!WideName(first_base, &one) || !WideName(second_base, &other)) return false;
  if (CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                           static_cast<int>(other.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  FolderIdentity first_folder, second_folder;
  return ReadFolderIdentity(first, &first_folder) && ReadFolderIdentity(second, &second_folder) &&
         first_folder.device == second_folder.device && first_folder.inode == second_folder.inode;
}

// The write-through move has put the folder entry on the disk already.
bool SyncFolderOf(const ByteString&) { return true; }

// MoveFileExW cannot swap two names.
Exchange ExchangeFiles(const ByteString&, const ByteString&) { return Exchange::kUnsupported; }

void RemoveLeftTemporaryNames(const ByteString& final_name, const ByteString* keep,
                              size_t keep_count) {
  const ByteString folder = FolderOf(final_name);
  const ByteString base = final_name.substr(folder.size());
  if (base.empty()) return;
  ByteString prefix(1, '.');
  prefix += CutAtCharacter(base, 200);
  prefix += ".tmp";
  std::wstring pattern;
  if (!WideName(folder + prefix + "??????", &pattern)) return;
  std::wstring wide_folder;  // empty for the current folder
  if (!folder.empty() && !WideName(folder, &wide_folder)) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring wide_name = found.cFileName;
    std::wstring wide_path = wide_folder + wide_name;
    ByteString name;
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide_name.c_str(), -1, nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 1) continue;
    name.resize(static_cast<size_t>(size - 1));
    WideCharToMultiByte(CP_UTF8, 0, wide_name.c_str(), -1, name.data(), size, nullptr, nullptr);
    bool fresh = name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
    for (size_t i = prefix.size(); i < name.size() && fresh; ++i) {
      fresh = (name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9');
    }
    for (size_t i = 0; i < keep_count && fresh; ++i) fresh = keep[i] != folder + name;
    if (!fresh || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // Opened unshared: a file that some process still has open, as its
    // writer does, is refused; any other is deleted when we close it.
    HANDLE file = CreateFileW(wide_path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}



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
