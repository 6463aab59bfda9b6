// Putting a set of finished temporary files in place of their final names
// as one step: every final name gets its new file, or every final name keeps
// what it held.
#ifndef RECORDSTORE_PAIR_COMMIT_H_
#define RECORDSTORE_PAIR_COMMIT_H_

#include <cstddef>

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

}  // namespace recordstore

#endif  // RECORDSTORE_PAIR_COMMIT_H_
