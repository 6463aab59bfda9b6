/*
 * Takes the folder locks of a list of names in one fixed order, by device and then inode, so that
 * any two calls take the folders they share in the same sequence; a folder reached by several
 * names is locked only once. When one lock fails, every lock already taken is released and the
 * failing name's index is reported for LockFailure. UnlockFolders releases the locks in the
 * reverse order of taking.
 */
#include "recordstore/folder_locks.h"

namespace recordstore {

namespace {

bool Before(const platform::FolderIdentity& a, const platform::FolderIdentity& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

bool Same(const platform::FolderIdentity& a, const platform::FolderIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool LockFolders(const platform::ByteString* names, size_t count, bool exclusive,
                 FolderLocks* locks, size_t* waited_for) {
  *locks = FolderLocks();
  // Names beyond kMaxLockedNames are ignored.
  if (count > kMaxLockedNames) count = kMaxLockedNames;
  // The names whose folders can be reached, in the order of their folders.
  platform::FolderIdentity identity[kMaxLockedNames];
  size_t order[kMaxLockedNames];
  size_t known = 0;
  for (size_t i = 0; i < count; ++i) {
    // A name whose folder identity cannot be read is left out and takes no lock.
    if (!platform::ReadFolderIdentity(names[i], &identity[i])) continue;
    size_t at = known++;
    // Insertion sort over the indices: identities (1,5) then (1,2) give order [1, 0].
    while (at > 0 && Before(identity[i], identity[order[at - 1]])) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
  }
  for (size_t k = 0; k < known; ++k) {
    const size_t i = order[k];
    // After sorting, equal folders sit side by side, so comparing with the previous one finds
    // every repeat.
    if (k > 0 && Same(identity[i], identity[order[k - 1]])) {
      // The same folder by another path: its lock is taken already.
      locks->locked[i] = locks->locked[order[k - 1]];
      continue;
    }
    platform::FileHandle lock = platform::kNoFile;
    if (!platform::LockFolderOf(names[i], exclusive, &lock)) {
      // Read before UnlockFolders, whose calls could replace the system error.
      const int system_error = platform::LastSystemError();
      UnlockFolders(locks);
      locks->system_error = system_error;
      *waited_for = i;
      return false;
    }
    locks->held[locks->count++] = lock;
    locks->locked[i] = true;
  }
  return true;
}

RunFailure LockFailure(FailureKind kind, const platform::ByteString* names, size_t waited_for,
                       const FolderLocks& locks) {
  const platform::ByteString& name = names[waited_for];
  // A zero error is reported as the program's own failure against the name; otherwise the system
  // error is reported against the folder, or "." when the name has no folder part.
  if (locks.system_error == 0) {
    return OwnFailure(kind, "lock", name, "von einem anderen Programm gesperrt");
  }
  // The folder is what cannot be locked.
  const platform::ByteString folder = platform::FolderOf(name);
  return Fail(kind,
              platform::CallFailure("lock", folder.empty() ? "." : folder, locks.system_error));
}

void UnlockFolders(FolderLocks* locks) {
  while (locks->count > 0) platform::UnlockFolder(locks->held[--locks->count]);
  *locks = FolderLocks();
}

}  // namespace recordstore
