// Putting a set of finished temporary files in place of their final names
// as one step: every final name gets its new file, or every final name keeps
// what it held. CommitChannels does that for temporary channels, through
// the commit steps of temporary_channels.h.
#ifndef RECORDSTORE_PAIR_COMMIT_H_
#define RECORDSTORE_PAIR_COMMIT_H_

#include <cstddef>
#include <initializer_list>

#include "platform/bytes.h"
#include "recordstore/run_failure.h"

namespace recordstore {

using platform::ByteString;

// One file of a set: its temporary name (the new file, written, synced and
// closed) and its final name.
struct CommittedFile {
  ByteString temporary_name;
  ByteString final_name;
};

// For a caller that holds the fatal signals back, and the exclusive locks of
// the folders where the system has them. The files may lie in several
// folders (on several file systems), each temporary name in the folder of
// its final name. Checks that every final name can be replaced; for each
// file whose folder is `locked` (one flag per file), removes the hidden
// names left beside it by runs that ended without clean-up (unlocked, a
// name may be another commit's);
// then moves each new file to its final name, in the given order, keeping a
// way back to each old file (the system's exchange of two names, else a
// second name of the old file made before its final name is taken, else
// the old file moved aside first, each in its own folder; the move fails
// where none works); syncs each folder. When any of that fails, every
// file moved so far is taken back and the folders synced again.
// Returns no failure with every new file at its final name; the first
// failure (kWriteFailed: the call, the final name, the error code) with
// every final name holding what it held before, as far as the system lets a
// move be undone: an old file that cannot be taken back stays at its hidden
// name, with a journal beside its final name that names it
// (commit_journal.h). No other temporary name, and no second name of an old
// file, is left either way.
RunFailure PutFilesInPlace(CommittedFile* files, size_t count, const bool* locked);

// For channels from OpenTemporaryChannel (channels.h, at most 8): writes out
// each buffer, fsyncs, names and closes each file; only when all of that
// succeeded for every channel and no earlier write on any of them failed,
// puts each temporary file in place of its final name, in the given order,
// and fsyncs their folders (PutFilesInPlace). That happens as one step: under the
// exclusive locks of every folder the final names lie in (folder_locks.h,
// each waited for up to kFolderLockWaitMs), with the fatal signals held
// back; under those locks it first puts back the old files that an earlier
// failed commit of these names left at hidden names (commit_journal.h),
// then clears the hidden names that killed runs left beside the final names.
// The channels are not open afterwards. Returns no failure (kNone) with every
// new file in place; with every final file as it was and every temporary
// file removed, the first failure (kWriteFailed) when anything failed: an
// earlier write on one of the channels, a sync, the wait for the lock (the
// program's own reason), an old file of an earlier commit that cannot be put
// back, a rename, the folders' sync (the files put in place are then taken
// back; one that cannot be stays journaled); or for a channel that is no
// temporary one.
RunFailure CommitChannels(std::initializer_list<int> channels);

}  // namespace recordstore

#endif  // RECORDSTORE_PAIR_COMMIT_H_
