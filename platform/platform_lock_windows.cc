// The lock of a folder on Windows, from named mutexes: Windows has no lock
// on a folder that both programs could take shared or exclusive.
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

// The folder part of a name, with its final separator; empty for the current
// one.
ByteString FolderOf(const ByteString& name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] != '/' && name[end - 1] != '\\') --end;
  return name.substr(0, end);
}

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
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return false;
  full.resize(size);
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
