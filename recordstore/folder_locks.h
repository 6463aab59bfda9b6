// The locks of the folders that a set of files lies in, taken in one fixed
// order: by the folders' identity (device, then inode), each folder once
// however many names lead to it. Every program that locks more than one
// folder does so through here, so that two programs never wait on each
// other in a cycle, and no program waits on a lock it holds itself.
#ifndef RECORDSTORE_FOLDER_LOCKS_H_
#define RECORDSTORE_FOLDER_LOCKS_H_

#include <cstddef>

#include "platform/bytes.h"
#include "platform/platform.h"
#include "recordstore/run_failure.h"

namespace recordstore {

constexpr size_t kMaxLockedNames = 8;

// The locks held, in the order they were taken, and for each name given
// whether its folder's lock is held.
struct FolderLocks {
  platform::FileHandle held[kMaxLockedNames];
  size_t count = 0;
  bool locked[kMaxLockedNames] = {};
  int system_error = 0;  // why LockFolders failed; 0 when a wait ran out
};

// Takes the lock of the folder of each of the `count` names (at most
// kMaxLockedNames), shared or exclusive, each waited for as LockFolderOf
// waits. A folder that cannot be reached at all is left unlocked (locked
// false for its names): no file can be made or opened in it either.
// Returns true with the locks in *locks; false when a lock was not had
// (the wait ran out, or the folder cannot be locked), with nothing held,
// *waited_for the index of the name whose folder it was and the cause in
// locks->system_error (0 when the wait ran out).
bool LockFolders(const platform::ByteString* names, size_t count, bool exclusive,
                 FolderLocks* locks, size_t* waited_for);

// The failure of a LockFolders that returned false: `kind`, "lock", the
// folder of names[waited_for], the system's error or, when the wait ran
// out, the program's own words.
RunFailure LockFailure(FailureKind kind, const platform::ByteString* names, size_t waited_for,
                       const FolderLocks& locks);

// Gives the locks back, the last taken first.
void UnlockFolders(FolderLocks* locks);

}  // namespace recordstore

#endif  // RECORDSTORE_FOLDER_LOCKS_H_
