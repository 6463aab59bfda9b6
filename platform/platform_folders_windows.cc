// Folders on Windows: their identity, the clearing of names left in them,
// and their lock, from named mutexes: Windows has no lock on a folder that
// both programs could take shared or exclusive.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/wide_names_windows.h"

namespace platform {

namespace {

// A folder's lock is a set of named mutexes: a shared holder owns any one of
// them, an exclusive holder all at once. A process that ends owning one
// leaves it abandoned, which the next waiter takes as free.
constexpr DWORD kLockSlots = 8;

struct HeldLock {
  HANDLE mutexes[kLockSlots];
  DWORD count = 0;
};

// The mutexes' common name: the folder's identity (volume serial number and
// file index), so that every path to one folder, a junction's too, gives one
// lock; where that cannot be read, the folder's full path, upper-cased as the
// file system compares names, hashed (FNV-1a) to fit an object name.
bool LockName(const ByteString& name, std::wstring* lock_name) {
  FolderIdentity identity;
  if (ReadFolderIdentity(name, &identity)) {
    wchar_t text[80];
    swprintf(text, 80, L"Local\\VernamFolderLock-%08llx-%016llx-",
             static_cast<unsigned long long>(identity.device),
             static_cast<unsigned long long>(identity.inode));
    *lock_name = text;
    return true;
  }
  ByteString folder = FolderOf(name);
  std::wstring wide;
  if (!WideName(folder.empty() ? ByteString(".") : folder, &wide)) return false;
  std::wstring full;
  if (!FullWideName(wide, &full)) return false;
  while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  for (wchar_t& unit : full) {
    if (unit == L'/') unit = L'\\';
  }
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  uint64_t hash = 0xcbf29ce484222325u;
  for (wchar_t unit : full) {
    hash = (hash ^ static_cast<uint16_t>(unit)) * 0x100000001b3u;
  }
  wchar_t text[64];
  swprintf(text, 64, L"Local\\VernamFolderLock-%016llx-", static_cast<unsigned long long>(hash));
  *lock_name = text;
  return true;
}

}  // namespace

bool ReadFolderIdentity(const ByteString& name, FolderIdentity* identity) {
  const ByteString folder = FolderOf(name);
  std::wstring wide;
  if (!WideName(folder.empty() ? ByteString(".") : folder, &wide)) return false;
  // A folder opens as a handle only with the backup semantics.
  BY_HANDLE_FILE_INFORMATION information;
  if (!ReadNameInformation(wide, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS,
                           &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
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

bool LockFolderOf(const ByteString& name, bool exclusive, FileHandle* lock) {
  *lock = kNoFile;
  std::wstring lock_name;
  if (!LockName(name, &lock_name)) {
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_NAME);
    return false;  // never unlocked, as on POSIX
  }
  HeldLock* held = new HeldLock;
  for (DWORD i = 0; i < kLockSlots; ++i) {
    held->mutexes[i] = CreateMutexW(nullptr, FALSE, (lock_name + std::to_wstring(i)).c_str());
    if (held->mutexes[i] == nullptr) {
      const DWORD error = GetLastError();
      while (i > 0) CloseHandle(held->mutexes[--i]);
      delete held;
      SetLastError(error);
      return false;
    }
  }
  DWORD result = WaitForMultipleObjects(kLockSlots, held->mutexes, exclusive ? TRUE : FALSE,
                                        kFolderLockWaitMs);
  const bool owned = result < WAIT_OBJECT_0 + kLockSlots ||
                     (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + kLockSlots);
  if (!owned) {
    const DWORD error = result == WAIT_TIMEOUT ? 0 : GetLastError();
    for (DWORD i = 0; i < kLockSlots; ++i) CloseHandle(held->mutexes[i]);
    delete held;
    SetLastError(error);
    return false;  // the time ran out (error 0), or the wait failed
  }
  if (exclusive) {
    held->count = kLockSlots;
  } else {
    // Only the one slot taken is kept.
    DWORD slot = result >= WAIT_ABANDONED_0 ? result - WAIT_ABANDONED_0 : result - WAIT_OBJECT_0;
    for (DWORD i = 0; i < kLockSlots; ++i) {
      if (i != slot) CloseHandle(held->mutexes[i]);
    }
    held->mutexes[0] = held->mutexes[slot];
    held->count = 1;
  }
  *lock = reinterpret_cast<FileHandle>(held);
  return true;
}

void UnlockFolder(FileHandle lock) {
  if (lock == kNoFile) return;
  HeldLock* held = reinterpret_cast<HeldLock*>(lock);
  for (DWORD i = 0; i < held->count; ++i) {
    ReleaseMutex(held->mutexes[i]);
    CloseHandle(held->mutexes[i]);
  }
  delete held;
}

}  // namespace platform
